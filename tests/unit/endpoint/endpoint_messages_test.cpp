#include "endpoint/endpoint_messages.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tavenly {
namespace {

std::string logged(const std::string& json) { return loggedMessageCopy(boost::json::parse(json)); }

TEST(LoggedMessageCopy, MasksTheKeyAndTheDocumentWhateverTheirLetterCase) {
  struct Case {
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"key":"s3cret","content":"JVBERi0=","printer":"PDF"})",
       R"({"content":"<base64, 8 chars>","key":"***","printer":"PDF"})"},
      {R"({"Key":"s3cret","CONTENT":"JVBERi0xLjQ="})", R"({"CONTENT":"<base64, 12 chars>","Key":"***"})"},
      // The decoder takes the exact spelling first; every spelling is hidden all the same.
      {R"({"kEy":"a","key":"b","KEY":{"nested":"c"}})", R"({"KEY":"***","kEy":"***","key":"***"})"},
      // Only the top level is the request's key; a nested member of that name is data.
      {R"({"job":{"key":"visible"}})", R"({"job":{"key":"visible"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(logged(c.json), c.expected) << c.json;
}

TEST(LoggedMessageCopy, ShortensLongStringsAndWritesNumbersInShortForm) {
  const std::string longName(5000, 'n');
  EXPECT_EQ(logged(R"({"job":{"name":")" + longName + R"(","copies":2.0,"intervalMs":1e3},"printer":"PDF"})"),
            R"({"job":{"copies":2,"intervalMs":1000,"name":"<5000 chars>"},"printer":"PDF"})");
  const std::string atLimit(256, 'a');
  EXPECT_EQ(logged(R"({"pages":{"range":")" + atLimit + R"("}})"), R"({"pages":{"range":")" + atLimit + R"("}})");
  EXPECT_EQ(logged(R"({")" + longName + R"(":1})"), R"({"<5000 chars>":1})");
  EXPECT_EQ(logged(R"({"list":[")" + longName + R"(",2.5,0.1,-1e300,18446744073709551615]})"),
            R"({"list":["<5000 chars>",2.5,0.1,-1e+300,18446744073709551615]})");
  EXPECT_EQ(logged(R"("text")"), R"("text")");
  EXPECT_EQ(logged("2.5"), "2.5");
  EXPECT_EQ(logged(R"({"type":"get_printers","x":"a\"b\n"})"), R"({"type":"get_printers","x":"a\"b\n"})");
}

}  // namespace
}  // namespace tavenly
