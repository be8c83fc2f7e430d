#include <string>
#include <vector>

#include "platform/process.h"
#include "printing/cmd_output.h"
#include "printing/windows_printer_states.h"

namespace tavenly {

Result<std::vector<PrinterState>> windowsPrinterStates() {
  // The command is fixed text: nothing of a printer or a client reaches the script.
  const std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-Command", kPowerShellPrinterStatesCommand};
  Result<ProcessOutput> run = runProcess("powershell", args, {});
  if (!run) return fail(run.error());
  if (run->exitCode != 0) return fail(exitStatusText(run->exitCode));
  return parsePowerShellPrinterStates(decodedOrRaw(run->standardOutput, ansiToUtf8));
}

}  // namespace tavenly
