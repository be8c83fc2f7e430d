#include "net/json_reader.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tavenly {
namespace {

// Feeds `text` in pieces of `piece` bytes and returns the value or the error.
Result<boost::json::value> readInPieces(const std::string& text, size_t piece) {
  JsonReader reader;
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!reader.feed(std::string_view(text).substr(at, piece))) break;
  }
  return reader.finish();
}

TEST(JsonReader, ReadsTheSameValueWhateverThePieces) {
  const std::string text =
      R"({"type":"x","n":[1,-2,3.5,1e3,18446744073709551615],"o":{"a":null,"b":true},"s":"\u00e9\n"})";
  for (size_t piece : {1U, 2U, 7U, 1000U}) {
    auto value = readInPieces(text, piece);
    ASSERT_TRUE(value.ok()) << piece << ": " << value.error();
    EXPECT_EQ(*value, boost::json::parse(text)) << piece;
  }
}

TEST(JsonReader, ReplacesEachInvalidByteWithU_FFFD) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string inside;
    std::string read;
  };
  const Case cases[] = {
      {"ok \xC3\xA9 \xE6\x89\x93 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xE6\x89\x93 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"cut \xE2\x82", "cut " + r + r},
      {"cut \xE2\x82 x", "cut " + r + r + " x"},
      {"stray \x80\x80", "stray " + r + r},
      {"overlong \xC0\xAF", "overlong " + r + r},
      {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
      {"too high \xF4\x90\x80\x80", "too high " + r + r + r + r},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1U, 3U, 1000U}) {
      auto value = readInPieces("{\"k\xFF\":\"" + c.inside + "\"}", piece);
      ASSERT_TRUE(value.ok()) << c.inside << ": " << value.error();
      EXPECT_EQ(value->at("k" + r).as_string(), c.read) << c.inside << " in pieces of " << piece;
    }
  }
}

TEST(JsonReader, RefusesWhatIsNoJsonAndKeepsTheLastOfDuplicateKeys) {
  for (const char* bad : {"not json", "{\"a\":1", "{} x", ""}) {
    EXPECT_FALSE(readInPieces(bad, 2).ok()) << bad;
  }
  auto value = readInPieces(R"({"a":1,"a":2})", 3);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(boost::json::serialize(*value), R"({"a":2})");
  // A reader serves one text after another.
  JsonReader reader;
  ASSERT_TRUE(reader.feed("[1]"));
  ASSERT_TRUE(reader.finish().ok());
  ASSERT_TRUE(reader.feed("null"));
  auto second = reader.finish();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->is_null());
}

// Whatever follows a whole value but white space makes the text no JSON, wherever the pieces
// are cut: the reader must not answer the first value, nor start a second one.
TEST(JsonReader, BytesAfterTheValueAreAnErrorAtEverySplitPoint) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"{\"type\":\"get_printers\"}\xC3{\"type\":\"x\"}", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"a":1} x)", false},
      {"[1] 2", false},
      {"12 3", false},
      {"{\"a\":1} \t\r\n ", true},
      {"7\n", true},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.text.size(); ++split) {
      JsonReader reader;
      // A refusal may come with either piece; finish() must report it in any case.
      (void)reader.feed(std::string_view(c.text).substr(0, split));
      (void)reader.feed(std::string_view(c.text).substr(split));
      auto value = reader.finish();
      EXPECT_EQ(value.ok(), c.valid) << c.text << " split at " << split;
      // The reader is ready for the next message either way.
      ASSERT_TRUE(reader.feed(R"({"n":1})"));
      auto next = reader.finish();
      ASSERT_TRUE(next.ok()) << c.text << " split at " << split;
      EXPECT_EQ(next->at("n"), 1) << c.text << " split at " << split;
    }
  }
}

TEST(JsonReader, CountsWhatTheValueHoldsNotWhatItsTextTakes) {
  // Two bytes of text per element, a value of 16 bytes each once read.
  std::string zeros = "[0";
  for (int i = 0; i < 9999; ++i) zeros += ",0";
  zeros += "]";
  JsonReader reader;
  ASSERT_TRUE(reader.feed(zeros));
  EXPECT_GE(reader.parsedBytes(), 10000 * sizeof(boost::json::value));
  ASSERT_TRUE(reader.finish().ok());
  EXPECT_EQ(reader.parsedBytes(), 0U);
  // A long text costs about its own size.
  const std::string text = "{\"content\":\"" + std::string(100000, 'A') + "\"}";
  ASSERT_TRUE(reader.feed(text));
  EXPECT_GE(reader.parsedBytes(), 100000U);
  EXPECT_LT(reader.parsedBytes(), 100000U + 1024U);
  ASSERT_TRUE(reader.finish().ok());

  // Bounded, the same array is stopped early, in the middle of one large piece, while a long
  // text passes; a stop is told apart from a syntax error.
  std::string megabyte = "[0";
  while (megabyte.size() < 1024 * 1024) megabyte += ",0";
  megabyte += "]";
  reader.limitGrowth(2, 1024);
  EXPECT_FALSE(reader.feed(megabyte));
  EXPECT_TRUE(reader.swelled());
  EXPECT_LT(reader.parsedBytes(), 256U * 1024U);
  EXPECT_FALSE(reader.finish().ok());
  EXPECT_FALSE(reader.swelled());
  ASSERT_TRUE(reader.feed(text));
  ASSERT_TRUE(reader.finish().ok());
  EXPECT_FALSE(reader.feed("{]"));
  EXPECT_FALSE(reader.swelled());
}

}  // namespace
}  // namespace tavenly
