/*
 * Writes or removes the desktop entry that starts the program at logon: removal needs only the
 * entry's path, while writing also needs the program's path and the folder, and a failed step ends
 * the call silently.
 */
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/autostart.h"

namespace tavenly {

void setAutoStart(bool enabled, const AutoStartContext& context) {
  auto entry = autostartEntryPath(context.env);
  if (!entry) return;
  if (!enabled) {
    std::error_code ignored;
    std::filesystem::remove(*entry, ignored);
    return;
  }
  auto program = context.executablePath();
  if (!program) return;
  if (!createDirectories(entry->parent_path())) return;
  // An ordinary readable desktop entry: it holds nothing secret.
  (void)writeFileAtomically(*entry, autoStartDesktopEntry(pathToUtf8(*program)), 0644);
}

}  // namespace tavenly
