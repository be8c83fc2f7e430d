/*
 * Checks how printer states are read from PowerShell JSON. parsePowerShellPrinterStates turns a
 * status and a job count into idle, printing or stopped, with a reason when stopped, and the State
 * matcher compares four fields of a result at once.
 */
#include "printing/windows_printer_states.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

MATCHER_P4(State, name, state, reason, accepting, "") {
  return arg.name == name && arg.state == state && arg.reason == reason && arg.acceptingJobs == accepting;
}

TEST(PowerShellPrinterStates, ReadsTheStatusWordsOfGetPrinter) {
  const auto states = parsePowerShellPrinterStates(R"([
    {"Name": "Office", "Status": "Normal", "Jobs": 0},
    {"Name": "Busy one", "Status": "Normal", "Jobs": 2},
    {"Name": "Plotter", "Status": "Printing", "Jobs": 1},
    {"Name": "Label", "Status": "Paused", "Jobs": 3},
    {"Name": "Far away", "Status": "Offline", "Jobs": 0},
    {"Name": "Jammed", "Status": "PaperJam"},
    {"Name": "  ", "Status": "Normal"},
    {"Name": "Quiet", "Status": null}
  ])");
  ASSERT_TRUE(states.ok()) << states.error();
  // Normal is idle with no jobs and printing with 2. A paused printer is stopped but still accepts
  // jobs; in this list just the offline one does not. The entry with a blank name is left out, and
  // a null status counts as idle.
  EXPECT_THAT(*states, ElementsAre(State("Office", "idle", "", true), State("Busy one", "printing", "", true),
                                   State("Plotter", "printing", "", true), State("Label", "stopped", "Paused", true),
                                   State("Far away", "stopped", "Offline", false),
                                   State("Jammed", "stopped", "PaperJam", true), State("Quiet", "idle", "", true)));
}

TEST(PowerShellPrinterStates, ReadsOnePrinterAndFailsOnNoOutput) {
  const auto one = parsePowerShellPrinterStates(R"({"Name": "Solo", "Status": "Error", "Jobs": 0})");
  ASSERT_TRUE(one.ok());
  EXPECT_THAT(*one, ElementsAre(State("Solo", "stopped", "Error", true)));
  // An empty array is a valid answer of no printers, while empty text is an error.
  const auto none = parsePowerShellPrinterStates("[]");
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_FALSE(parsePowerShellPrinterStates("").ok());
}

}  // namespace
}  // namespace tavenly
