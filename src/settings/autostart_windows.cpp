#include "platform/paths.h"
#include "platform/process.h"
#include "settings/autostart.h"

namespace tavenly {

void setAutoStart(bool enabled, const AutoStartContext& context) {
  auto program = context.executablePath();
  if (!program) return;
  // reg.exe's exit status carries nothing the user could act on: deleting an absent value
  // fails, and a refused write shows up as a program that does not start at logon.
  (void)runProcess("reg", autoStartRegArguments(enabled, pathToUtf8(*program)));
}

}  // namespace tavenly
