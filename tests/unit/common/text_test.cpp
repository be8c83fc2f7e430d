#include "common/text.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/json_member.h"

namespace tavenly {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" \t\r\n\v\fPDF \n", "PDF"},
      {"\u00A0Office PDF\u00A0", "Office PDF"},      // non-breaking spaces around a printer name
      {"\u3000\u2003\u202F A4 \u205F\u0085", "A4"},  // ideographic, em, narrow and other spaces
      {"\u200BA4\u200B", "\u200BA4\u200B"},          // a zero-width space is no white space
      {"\xC2", "\xC2"},                              // a cut sequence stays as it is
      {" \xFF\xFE ", "\xFF\xFE"},                    // so do invalid bytes
      {"\u00A0 \u3000", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
    EXPECT_EQ(isBlank(c.in), c.out.empty()) << c.in;
  }
}

TEST(FirstNonEmpty, SkipsTextsBlankByUnicodeRules) {
  EXPECT_EQ(firstNonEmpty({" \t", "\u00A0\u3000", "\n A4 \r", "letter"}), "A4");
  EXPECT_EQ(firstNonEmpty({"", "\u00A0"}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

TEST(CaseMapping, FollowsTheUnicodeSimpleMappings) {
  struct Case {
    std::string_view in;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"BÜRO-PC", "büro-pc", "BÜRO-PC"},
      {"Straße", "straße", "STRAßE"},  // one code point for one: no "SS"
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", "ΣΊΣΥΦΟΣ"},
      {"Ǆemal", "ǆemal", "ǄEMAL"},
      {"İstanbul", "istanbul", "İSTANBUL"},
      {"Ａ４ Ꙁ 𐐀", "ａ４ ꙁ 𐐨", "Ａ４ Ꙁ 𐐀"},  // full-width, Cyrillic extended, Deseret
      {"ab\xFF"
       "CD",
       "ab\xFF"
       "cd",
       "AB\xFF"
       "CD"},
      {"6f1e2d3c-4b5a", "6f1e2d3c-4b5a", "6F1E2D3C-4B5A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
  }
}

TEST(EqualsIgnoringCase, ComparesLettersByTheirCaseFolding) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"printer", "PRINTER", true},
      {"büro-pc", "BÜRO-PC", true},
      {"key", "\u212Aey", true},  // the Kelvin sign folds to k
      {"σς", "ΣΣ", true},
      {"ſet", "SET", true},  // long s
      {"name", "nam", false},
      {"I", "ı", false},  // Turkish dotless i stays apart
      {"i", "İ", false},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
      {"\xC3", "\xC3\xA4", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(FindMemberIgnoringCase, PrefersTheExactNameThenTheLastOtherSpelling) {
  struct Case {
    const char* json;
    const char* expected;  // nullptr: no member
  };
  const Case cases[] = {
      {R"({"Printer":"a","printer":"exact","PRINTER":"b"})", "exact"},
      {R"({"Printer":"first","PRINTER":"last"})", "last"},
      {R"({"PRINTÉR":"x"})", nullptr},
      {R"({"ſrinter":"long s"})", nullptr},  // ſ folds to s, not to p
      {R"({"other":"x"})", nullptr},
  };
  for (const Case& c : cases) {
    const boost::json::object object = boost::json::parse(c.json).as_object();
    const boost::json::value* found = findMemberIgnoringCase(object, "printer");
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.json;
    } else {
      ASSERT_NE(found, nullptr) << c.json;
      EXPECT_EQ(found->as_string(), c.expected) << c.json;
    }
  }
}

}  // namespace
}  // namespace tavenly
