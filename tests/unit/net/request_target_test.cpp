/*
 * Parses request targets from a table and compares the path and the first value of one query name.
 * Characters that strict URL syntax forbids, such as | or ^, must come through unchanged.
 */
#include "net/request_target.h"

#include <gtest/gtest.h>

namespace tavenly {
namespace {

TEST(ParseRequestTarget, ReadsTargetsAsBrowsersSendThem) {
  struct Case {
    const char* target;
    const char* path;
    const char* name;
    // nullopt means the name does not occur; "/ws?key" has it, just without a value.
    std::optional<std::string> value;
  };
  // Bad escapes such as %zz stay as text, a plus becomes a space, and everything from # on is
  // dropped, so key=2 is not found.
  const Case cases[] = {
      {"/ws?key=a|b", "/ws", "key", "a|b"},          {"/ws?x=[1]&key=k", "/ws", "x", "[1]"},
      {"/ws?x={y}^`\\", "/ws", "x", "{y}^`\\"},      {"/ws?x=100%", "/ws", "x", "100%"},
      {"/ws?x=%zz%4", "/ws", "x", "%zz%4"},          {"/ws?x=a%20b+c", "/ws", "x", "a b c"},
      {"/w%73?key=%41", "/ws", "key", "A"},          {"/ws?key", "/ws", "key", ""},
      {"/ws?a=1#key=2", "/ws", "key", std::nullopt}, {"/ws", "/ws", "key", std::nullopt},
  };
  for (const Case& c : cases) {
    const RequestTarget target = parseRequestTarget(c.target);
    EXPECT_EQ(target.path, c.path) << c.target;
    EXPECT_EQ(target.first(c.name), c.value) << c.target;
  }
}

}  // namespace
}  // namespace tavenly
