/*
 * Checks how argument lists become a window mode, a port and a page port. One test runs a table of
 * lists through selectWindowMode. The other goes through parseCommandLine, whose result carries
 * the same kind of selection in its window member beside the program's flags.
 */
#include "app/window_mode.h"

#include <gtest/gtest.h>

namespace tavenly {
namespace {

TEST(SelectWindowMode, WordsAndPorts) {
  struct Case {
    std::vector<std::string> args;
    const char* mode;
    int64_t port;
    // Help rows set this because their number goes here while port stays 0: "help 8123" gives 0
    // and 8123.
    int64_t pagePort = -1;  // -1: the same as port
  };
  // A mode word must match exactly, or the result is main with port 0. The port text must parse in
  // full, so 81x gives 0, yet -5 passes through without a range check.
  const Case cases[] = {
      {{}, "main", 0},
      {{"main"}, "main", 0},
      {{"MAIN"}, "main", 0},
      {{"Logs", "8123"}, "main", 0},
      {{"settings2"}, "main", 0},
      {{"logs"}, "logs", 0},
      {{"logs", "8123"}, "logs", 8123},
      {{"logs", "x1"}, "logs", 0},
      {{"logs", "81x"}, "logs", 0},
      {{"logs", ""}, "logs", 0},
      {{"logs", " 8123"}, "logs", 0},
      {{"logs", "+8123"}, "logs", 8123},
      {{"logs", "-5"}, "logs", -5},
      {{"logs", "+-5"}, "logs", 0},
      {{"logs", "99999999999999999999"}, "logs", 0},
      {{"settings", "40000", "extra"}, "settings", 40000},
      {{"help", "8123"}, "help", 0, 8123},
      {{"help", "x"}, "help", 0, 0},
      {{"help"}, "help", 0, 0},
      {{"main", "8123"}, "main", 0, 0},
  };
  for (const auto& c : cases) {
    const auto selection = selectWindowMode(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(selection.mode, c.mode) << shown;
    EXPECT_EQ(selection.port, c.port) << shown;
    EXPECT_EQ(selection.pagePort, c.pagePort == -1 ? c.port : c.pagePort) << shown;
  }
}

TEST(ParseCommandLine, ProgramFlagsComeBeforeModes) {
  EXPECT_TRUE(parseCommandLine({"--headless"}).headless);
  EXPECT_TRUE(parseCommandLine({"--version"}).showVersion);
  EXPECT_TRUE(parseCommandLine({"--help"}).showHelp);
  const auto logs = parseCommandLine({"logs", "9000"});
  EXPECT_FALSE(logs.headless);
  EXPECT_EQ(logs.window.mode, "logs");
  EXPECT_EQ(logs.window.port, 9000);
}

}  // namespace
}  // namespace tavenly
