#include "jobs/base64.h"

#include "support/base64_encode.h"

#include <gtest/gtest.h>

#include <random>

namespace tavenly {
namespace {

using testing::encodeBase64;

struct Base64Case {
  const char* label;
  std::string input;
  std::optional<std::string> decoded;  // nothing: must be refused
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.label; }

class Base64Cases : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Cases, DecodesOrRefuses) {
  const Base64Case& c = GetParam();
  Result<std::string> result = decodeBase64Strict(c.input);
  if (c.decoded) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, *c.decoded);
  } else {
    EXPECT_FALSE(result.ok()) << "decoded to " << *result;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Cases,
    ::testing::Values(
        Base64Case{"empty", "", std::string()}, Base64Case{"only_line_breaks", "\r\n\n\r", std::string()},
        Base64Case{"full_group", "JVBERg==", std::string("%PDF")},
        Base64Case{"one_padding", "JVBERi0=", std::string("%PDF-")},
        Base64Case{"no_padding_needed", "JVBERi0x", std::string("%PDF-1")},
        Base64Case{"plus_and_slash", "+/+/", std::string("\xfb\xff\xbf")},
        Base64Case{"lines_of_76", "JVBE\r\nRi0x\nLjQK\r\n", std::string("%PDF-1.4\n")},
        Base64Case{"break_inside_group", "JV\nBE\rRi\r\n0x", std::string("%PDF-1")},
        Base64Case{"break_inside_padding", "JVBERg=\r\n=\n", std::string("%PDF")},
        Base64Case{"nonzero_unused_bits", "JVBERh==", std::string("%PDF")},
        Base64Case{"missing_padding", "JVBERg", std::nullopt},
        Base64Case{"missing_one_padding", "JVBERg=", std::nullopt}, Base64Case{"lone_character", "J", std::nullopt},
        Base64Case{"blank", "JVBE Rg==", std::nullopt}, Base64Case{"tab", "JVBE\tRg==", std::nullopt},
        Base64Case{"trailing_blank", "JVBERg== ", std::nullopt}, Base64Case{"url_alphabet", "-_-_", std::nullopt},
        Base64Case{"data_after_padding", "JVBERg==JVBE", std::nullopt},
        Base64Case{"padding_in_third_only", "JV=E", std::nullopt}, Base64Case{"three_paddings", "J===", std::nullopt},
        Base64Case{"all_padding", "====", std::nullopt}, Base64Case{"nul_byte", std::string("JVB\0", 4), std::nullopt},
        Base64Case{"high_byte", "JVB\xc3", std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// The fast path decodes whole groups and the careful path groups split by line breaks; random
// documents of every small length, broken at random places, check both against an encoder.
TEST(Base64, RoundTripsRandomBytesAcrossLineBreaks) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t length = 0; length < 200; ++length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(byte(random));
    const std::string encoded = encodeBase64(bytes);
    std::string broken;
    for (char c : encoded) {
      if (random() % 7 == 0) broken += (random() % 2 == 0) ? "\r\n" : "\n";
      broken += c;
    }
    Result<std::string> plain = decodeBase64Strict(encoded);
    Result<std::string> lines = decodeBase64Strict(broken);
    ASSERT_TRUE(plain.ok()) << length;
    ASSERT_TRUE(lines.ok()) << length << " " << broken;
    EXPECT_EQ(*plain, bytes);
    EXPECT_EQ(*lines, bytes);
    if (length > 0) {
      // A blank anywhere, even right before the end, is refused.
      std::string blank = encoded;
      blank.insert(random() % blank.size(), " ");
      EXPECT_FALSE(decodeBase64Strict(blank).ok()) << blank;
    }
  }
}

TEST(Base64, ErrorNamesTheOffendingByte) {
  Result<std::string> result = decodeBase64Strict("JVBERi0x\nJV*E");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "illegal base64 data at input byte 11");
}

}  // namespace
}  // namespace tavenly
