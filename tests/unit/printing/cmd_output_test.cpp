#include <gtest/gtest.h>

#include "printing/cmd_output.h"

namespace tavenly {
namespace {

// Stands in for the code page conversion: marks what it received, or fails.
Result<std::string> markedAnsi(std::string_view bytes) { return "ansi:" + std::string(bytes); }
Result<std::string> failingAnsi(std::string_view) { return fail("MultiByteToWideChar failed"); }

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(DecodeCmdOutput, ReadsUtf16WithByteOrderMark) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {bytes({0xFF, 0xFE, 0x41, 0x00}), "A"},
      {bytes({0xFF, 0xFE, 0x41}), "A"},  // odd length: padded with a zero byte
      {bytes({0xFF, 0xFE}), ""},
      {bytes({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), "A"},  // cut at the zero unit
      {bytes({0xFF, 0xFE, 0x53, 0x62, 0x70, 0x53, 0x3A, 0x67}), "打印机"},
      {bytes({0xFF, 0xFE, 0x3D, 0xD8, 0xA8, 0xDD}), "\xF0\x9F\x96\xA8"},  // surrogate pair: U+1F5A8
      {bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}),
       "\xEF\xBF\xBD"
       "A"},                                              // unpaired high surrogate
      {bytes({0xFF, 0xFE, 0xA8, 0xDD}), "\xEF\xBF\xBD"},  // lone low surrogate
      {bytes({0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00}), "\r\n"},
  };
  for (const auto& [input, expected] : cases) {
    Result<std::string> text = decodeCmdOutput(input, failingAnsi);  // the UTF-16 branch never asks
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, expected);
  }
}

TEST(DecodeCmdOutput, HandsEverythingElseToTheCodePageConversion) {
  for (const std::string& input :
       {std::string(), bytes({0xFF}), bytes({0xFE, 0xFF, 0x41, 0x00}), std::string("Name")}) {
    Result<std::string> text = decodeCmdOutput(input, markedAnsi);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "ansi:" + input);
  }
}

TEST(DecodeCmdOutput, CallersFallBackToTheRawBytesWhenDecodingFails) {
  EXPECT_FALSE(decodeCmdOutput("x\xE9", failingAnsi).ok());
  EXPECT_EQ(decodedOrRaw("x\xE9", failingAnsi), "x\xE9");
  EXPECT_EQ(decodedOrRaw(bytes({0xFF, 0xFE, 0x41, 0x00}), failingAnsi), "A");
}

}  // namespace
}  // namespace tavenly
