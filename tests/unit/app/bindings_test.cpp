#include "app/bindings.h"

#include <gtest/gtest.h>

namespace tavenly {
namespace {

namespace json = boost::json;

BindingHandler answering(int value) {
  return [value](const json::array&) -> Result<json::value> { return json::value(value); };
}

TEST(BindingTable, ANameIsBoundOnceAndASecondBindingIsRefused) {
  BindingTable table;
  ASSERT_TRUE(table.add("Reload", answering(1)));
  ASSERT_TRUE(table.add("Quit", answering(2)));

  const Status again = table.add("Reload", answering(3));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "operation Reload is bound twice");

  // The first binding keeps answering: a later one must not take over a transport's calls.
  const BindingHandler* reload = table.find("Reload");
  ASSERT_NE(reload, nullptr);
  EXPECT_EQ((*reload)({}).value(), json::value(1));
  EXPECT_EQ(table.names(), (std::vector<std::string>{"Quit", "Reload"}));
  EXPECT_EQ(table.find("reload"), nullptr) << "names match exactly";
}

}  // namespace
}  // namespace tavenly
