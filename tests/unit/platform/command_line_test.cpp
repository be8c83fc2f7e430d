#include <gtest/gtest.h>

#include "platform/process.h"

namespace tavenly {
namespace {

// Reads a command line back the way the Microsoft C runtime (and CommandLineToArgvW for the
// arguments after the first) splits it, so that the quoting is checked by its inverse too.
std::vector<std::string> splitLikeWindows(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(BuildWindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"wmic", "printer", "get", "name,default", "/format:csv"}, "wmic printer get name,default /format:csv"},
      {{"-print-to", "Office Printer"}, "-print-to \"Office Printer\""},
      {{""}, "\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\Program Files\\"}, "\"C:\\Program Files\\\\\""},  // a trailing backslash must not eat the quote
      {{"C:\\dir\\file.pdf"}, "C:\\dir\\file.pdf"},            // backslashes alone stay as they are
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},
      {{"$env:X; Remove-Item *"}, "\"$env:X; Remove-Item *\""},
      {{"Printer & calc"}, "\"Printer & calc\""},
  };
  for (const auto& [args, line] : cases) {
    EXPECT_EQ(buildWindowsCommandLine(args), line);
    EXPECT_EQ(splitLikeWindows(line), args) << line;
  }
}

TEST(BuildWindowsCommandLine, EveryArgumentSurvivesTheRoundTrip) {
  const std::vector<std::string> args{
      "SumatraPDF.exe", "-print-to", "\\\\server\\Printer \"2\"", "\\\"", "ends with \\\\", "odd,even,2x", "\"",
      "x\\\\\"y"};
  EXPECT_EQ(splitLikeWindows(buildWindowsCommandLine(args)), args);
}

TEST(ExitStatusText, NamesTheCode) {
  EXPECT_EQ(exitStatusText(0), "");
  EXPECT_EQ(exitStatusText(1), "exit status 1");
  // Windows' NTSTATUS exit codes read as the unsigned numbers Windows shows (0xC000013A).
  EXPECT_EQ(exitStatusText(-1073741510), "exit status 3221225786");
}

}  // namespace
}  // namespace tavenly
