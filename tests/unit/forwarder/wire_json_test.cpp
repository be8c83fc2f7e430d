#include "forwarder/wire_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tavenly {
namespace {

TEST(WireJson, WritesSortedKeysAndOneLineFeed) {
  const auto value = boost::json::parse(R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":"é\n"},"m":null})");
  EXPECT_EQ(encodeWireMessage(value), "{\"a\":{\"x\":\"é\\n\",\"y\":[{\"a\":1,\"b\":2}]},\"m\":null,\"z\":1}\n");
}

TEST(WireJson, LoginBodyKeepsItsOrderAndLeavesOutAnEmptyName) {
  RemoteConfig config;
  config.ClientID = "ID";
  config.SecretKey = "key\"1";
  EXPECT_EQ(loginBody(config), R"({"client_id":"ID","secret_key":"key\"1"})");
  config.ClientName = "Desk";
  EXPECT_EQ(loginBody(config), R"({"client_id":"ID","client_name":"Desk","secret_key":"key\"1"})");
}

TEST(WireJson, DecodesLoginTokens) {
  struct Case {
    const char* body;
    const char* token;  // nullptr: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {R"({"token":" abc "})", " abc ", ""},
      {R"({"TOKEN":"abc"})", "abc", ""},
      {R"({"Token":"x","token":"exact"})", "exact", ""},
      {R"({"other":1})", "", ""},
      {"null", "", ""},
      {R"({"token":null})", "", ""},
      {R"({"token":5})", nullptr, "cannot decode token: expected string, got number"},
      {"[1]", nullptr, "invalid login response: expected a json object, got array"},
      {"<html>", nullptr, "invalid login response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto token = decodeLoginToken(c.body);
    if (c.token) {
      ASSERT_TRUE(token.ok()) << token.error();
      EXPECT_EQ(*token, c.token);
    } else {
      ASSERT_FALSE(token.ok());
      EXPECT_EQ(token.error().rfind(c.error, 0), 0u) << token.error();
    }
  }
}

TEST(WireJson, ReadsCommandsAndTaskIDs) {
  const std::pair<const char*, const char*> commands[] = {
      {R"({"cmd":" Print_Task "})", "print_task"},
      {R"({"cmd":7})", ""},
      {R"({"CMD":"print_task"})", ""},
      {"{}", ""},
  };
  for (const auto& [text, cmd] : commands) EXPECT_EQ(messageCommand(*parseWireMessage(text)), cmd) << text;

  EXPECT_EQ(*decodeTaskID(*parseWireMessage(R"({"Task_ID":"t1"})")), "t1");
  EXPECT_EQ(*decodeTaskID(*parseWireMessage(R"({"task_id":null})")), "");
  EXPECT_EQ(decodeTaskID(*parseWireMessage(R"({"task_id":12})")).error(),
            "cannot decode task_id: expected string, got number");
  EXPECT_FALSE(parseWireMessage("[]").ok());
  EXPECT_FALSE(parseWireMessage("").ok());
  EXPECT_TRUE(parseWireMessage("null")->empty());
}

}  // namespace
}  // namespace tavenly
