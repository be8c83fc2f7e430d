/*
 * Checks the readers for the printer lists and capabilities that Windows tools print.
 * readLenientCsv splits text into rows of fields, and parseWmicPrinters picks names and default
 * flags out of wmic's comma-separated output. PowerShell output is JSON, read by
 * parsePowerShellPrinters or parseCapabilities. The wmic reader passes over rows it cannot use,
 * while the JSON readers report unusable output as an error in their Result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/windows_printers.h"

namespace tavenly {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

MATCHER_P2(Printer, name, isDefault, "") { return arg.name == name && arg.isDefault == isDefault; }

TEST(ReadLenientCsv, ReadsWhatWmicAndHandWrittenFilesContain) {
  EXPECT_EQ(readLenientCsv("a,b\r\n\r\nc\n"), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  EXPECT_EQ(readLenientCsv(" a , b"), (std::vector<std::vector<std::string>>{{" a ", " b"}}));
  // A quote inside an unquoted field is kept as it is. In a quoted field, a quote followed by more
  // text is kept too, as around "the", and a doubled quote gives one.
  EXPECT_EQ(readLenientCsv("x\"y,\"q,r\",\"in \"the\" middle\",\"d\"\"q\""),
            (std::vector<std::vector<std::string>>{{"x\"y", "q,r", "in \"the\" middle", "d\"q"}}));
  EXPECT_EQ(readLenientCsv("\"multi\r\nline\",z"), (std::vector<std::vector<std::string>>{{"multi\nline", "z"}}));
  EXPECT_EQ(readLenientCsv("\"unterminated"), (std::vector<std::vector<std::string>>{{"unterminated"}}));
  // One carriage return belongs to the line end; the other stays as the last field's text, so
  // names from wmic need trimming.
  EXPECT_EQ(readLenientCsv("a,\r\r\n"), (std::vector<std::vector<std::string>>{{"a", "\r"}}));
  EXPECT_THAT(readLenientCsv(""), IsEmpty());
}

TEST(ParseWmicPrinters, ReadsNamesAndTheDefaultFlag) {
  // wmic ends its lines with a doubled carriage return and starts with an empty line.
  const std::string output =
      "\r\r\nNode,Default,Name\r\r\nPC1,TRUE,Office Printer\r\r\nPC1,FALSE,Microsoft Print to PDF\r\r\n"
      "PC1,true,  Spaced  \r\r\nPC1,FALSE\r\r\nPC1,FALSE,\r\r\nPC1,FALSE,name\r\r\n";
  // Six rows follow the header and three are printers: the others have no name field, an empty
  // name, or the header's own word "name".
  EXPECT_THAT(
      parseWmicPrinters(output),
      ElementsAre(Printer("Office Printer", true), Printer("Microsoft Print to PDF", false), Printer("Spaced", true)));
}

TEST(ParseWmicPrinters, HeaderIsNeverAPrinterInAnyLetterCase) {
  EXPECT_THAT(parseWmicPrinters("Node,DEFAULT,NAME\r\nN,Default,Name\r\n"), IsEmpty());
  // The header test compares untrimmed fields; a padded header still has "Name" as its name.
  EXPECT_THAT(parseWmicPrinters("Node, Default,Name\r\n"), IsEmpty());
}

TEST(ParseWmicPrinters, NamesWithCommasAreRebuiltFromAllLaterFields) {
  // The fields after the second are joined again with commas and their blanks kept; otherwise the
  // name would end at "Floor 2".
  EXPECT_THAT(parseWmicPrinters("PC,FALSE,Floor 2, Room 5,  Laser\r\n"),
              ElementsAre(Printer("Floor 2, Room 5,  Laser", false)));
}

TEST(ParsePowerShellPrinters, ReadsArraysAndSingleObjects) {
  // Blank names, null names and null entries are skipped without an error, and the names that
  // remain are trimmed.
  Result<std::vector<PrinterInfo>> list = parsePowerShellPrinters(
      R"([{"Name":"Office","Default":true},{"name":" Lab ","default":false},{"Name":"  "},{"Name":null},null])");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_THAT(*list, ElementsAre(Printer("Office", true), Printer("Lab", false)));

  Result<std::vector<PrinterInfo>> one =
      parsePowerShellPrinters("{\r\n  \"NAME\": \"Solo\",\r\n  \"DEFAULT\": true\r\n}\r\n");
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_THAT(*one, ElementsAre(Printer("Solo", true)));

  Result<std::vector<PrinterInfo>> none = parsePowerShellPrinters("[]");
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty());
}

TEST(ParsePowerShellPrinters, ReportsUnusableOutput) {
  // An object without a usable name is an error, unlike the empty array above, which is a valid
  // empty list.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "unexpected end of JSON input"},
      {"  \r\n", "unexpected end of JSON input"},
      {R"({"Name":"  ","Default":true})", "no printers found"},
      {"{}", "no printers found"},
  };
  for (const auto& [output, error] : cases) {
    Result<std::vector<PrinterInfo>> printers = parsePowerShellPrinters(output);
    ASSERT_FALSE(printers.ok()) << output;
    EXPECT_EQ(printers.error(), error);
  }
  // These texts are only required to fail; the message is left open. A name or an entry of the
  // wrong type fails the whole output.
  for (const std::string output : {"Get-Printer : not recognized", "42", R"([{"Name":5}])", "[1]"}) {
    EXPECT_FALSE(parsePowerShellPrinters(output).ok()) << output;
  }
}

TEST(Capabilities, ReadsOneObjectAndRejectsAnythingElse) {
  Result<boost::json::object> caps =
      parseCapabilities(R"({"name":"Office","paperSizes":[9,1],"config":{"copies":1,"duplex":null}})");
  ASSERT_TRUE(caps.ok()) << caps.error();
  EXPECT_EQ(caps->at("name"), "Office");
  EXPECT_EQ(caps->at("config").at("copies"), 1);

  for (const std::string output : {"", "[]", "null", "garbage"}) {
    Result<boost::json::object> bad = parseCapabilities(output);
    ASSERT_FALSE(bad.ok()) << output;
    EXPECT_THAT(bad.error(), ::testing::StartsWith("parse printer capabilities failed: "));
  }
  EXPECT_EQ(parseCapabilities("").error(), "parse printer capabilities failed: unexpected end of JSON input");
}

// A name written into the command text would be read as script; taken from an environment variable
// it stays plain data, whatever quotes it holds.
TEST(Capabilities, ThePrinterNameReachesPowerShellOnlyThroughTheEnvironment) {
  const std::string command = capabilitiesCommand();
  EXPECT_THAT(command, HasSubstr(std::string("$env:") + kPrinterNameVariable));
  EXPECT_THAT(command, HasSubstr("throw 'Printer not found'"));
  EXPECT_THAT(command, HasSubstr("ConvertTo-Json -Depth 4"));
  // The members in their documented order.
  size_t last = 0;
  for (const char* member :
       {"[ordered]@{ name =", "defaultPaperSize =", "printerPaperNames =", "paperSizes =", "colorSupported =",
        "duplexSupported =", "driverName =", "portName =", "printProcessor =", "deviceId =", "config ="}) {
    // Each search starts where the last member was found, so a member that stands only before that
    // point is not found and the failure names it.
    const size_t at = command.find(member, last);
    ASSERT_NE(at, std::string::npos) << member;
    last = at;
  }
}

}  // namespace
}  // namespace tavenly
