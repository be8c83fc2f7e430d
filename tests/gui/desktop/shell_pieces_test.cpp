// The desktop shell's pure pieces: accelerator names, the script that carries an event to the
// page, and what the window does with each navigation.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/navigation_policy.h"

namespace tavenly::gtk {
namespace {

// Checks three pieces of the shell by comparing their results with expected values, without
// opening a window. Accelerators and navigation verdicts are tables of cases, each compared in a
// loop whose failure message names the case. The event script is tested by cutting the call's
// arguments out of the generated text and parsing them as JSON, so the test depends on what
// arrives and not on how it is escaped.
TEST(GtkAccelerator, MenuSpellingsBecomeGtkNames) {
  // The expected names have a single letter in lower case but keep F4 as written. An empty string
  // stands for no accelerator, which is also what a modifier without a key must give.
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {"Ctrl+L", "<Control>l"},
      {"ctrl+q", "<Control>q"},
      {"CmdOrCtrl+I", "<Control>i"},
      {"Ctrl+Shift+H", "<Control><Shift>h"},
      {"Alt+F4", "<Alt>F4"},
      {"F5", "F5"},
      {"", ""},
      {"Ctrl+", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gtkAccelerator(c.given), c.expected) << c.given;
}

// Returns the two arguments of the tavenlyEmit call in `script`, read back as JSON.
std::string argumentsOf(const std::string& script) {
  const std::string call = "window.tavenlyEmit(";
  const size_t start = script.find(call);
  // The search runs from the end because a payload may itself contain ");", as the one below does.
  // The call's own closing must therefore be the last in the script.
  const size_t end = script.rfind(");");
  // An empty result is not valid JSON, so the parse in the test throws and the test fails.
  if (start == std::string::npos || end == std::string::npos) return {};
  // The brackets turn the argument list into an array: a call with "log", 3 becomes ["log", 3].
  return "[" + script.substr(start + call.size(), end - start - call.size()) + "]";
}

TEST(EventScript, NameAndPayloadTravelAsJsonWhateverTheyHold) {
  // Holds what could end a script element, a string in either quote, the call or a line. U+2028 is
  // legal inside a JSON string but ended a line within string literals in older JavaScript.
  const std::string hostile = "</script>\"'); alert(1); //\u2028\n\\";
  const std::string script = eventScript("log", boost::json::value(hostile));
  EXPECT_EQ(script.find("alert(1); //\u2028\n"), std::string::npos) << "raw text reached the script: " << script;
  const boost::json::value args = boost::json::parse(argumentsOf(script));
  EXPECT_EQ(args, (boost::json::array{"log", boost::json::string(hostile)}));

  // A null payload must still arrive as a second argument, not be left out.
  const boost::json::value none = boost::json::parse(argumentsOf(eventScript("reload_settings", nullptr)));
  EXPECT_EQ(none, (boost::json::array{"reload_settings", nullptr}));
  EXPECT_NE(eventScript("client_count", 3).find("typeof window.tavenlyEmit === 'function'"), std::string::npos);
}

TEST(NavigationPolicy, OnlyTheProgramsPagesLoadAndOnlyClickedWebLinksLeave) {
  using V = NavigationVerdict;
  // Judging by the reasons given, the flags after the address tell of a new window, a clicked link
  // and a user's action. The web cases show that no single flag is enough: a user's action alone
  // is ignored (a dropped link), as is a click without one, while a user's action with either a
  // click or a new window goes to the browser.
  const struct {
    NavigationRequest request;
    NavigationVerdict expected;
    const char* why;
  } cases[] = {
      {{"tavenly://app/index.html", false, false, false}, V::load, "the start page"},
      {{"tavenly://app/index.html#/logs", false, true, true}, V::load, "a link within the program"},
      {{"tavenly://app/", true, true, true}, V::ignore, "no second window, even of its own"},
      {{"tavenly://app.evil.example/", false, false, false}, V::ignore, "a host that merely begins the same"},
      {{"tavenly://app@evil.example/", false, false, false}, V::ignore, "user information before another host"},
      {{"tavenly://other/index.html", false, false, false}, V::ignore, "another host of the scheme"},
      {{"https://example.com/docs", false, true, true}, V::openInBrowser, "a link the user clicked"},
      {{"HTTP://example.com/", true, true, true}, V::openInBrowser, "a link with a target"},
      {{"https://example.com/", true, false, true}, V::openInBrowser, "window.open on a click"},
      {{"https://example.com/", false, false, true}, V::ignore, "a link dropped on the window"},
      {{"https://example.com/", false, false, false}, V::ignore, "a script sending the window away"},
      {{"https://example.com/", true, false, false}, V::ignore, "window.open without the user"},
      {{"https://example.com/", false, true, false}, V::ignore, "a click made by a script"},
      {{"file:///etc/passwd", false, true, true}, V::ignore, "a local file"},
      {{"javascript:alert(1)", false, true, true}, V::ignore, "a script address"},
      {{"mailto:a@example.com", false, true, true}, V::ignore, "another scheme's handler"},
      {{"data:text/html,<script>1</script>", false, false, false}, V::ignore, "a page made of data"},
      {{"about:blank", false, false, false}, V::ignore, "an empty page"},
      {{"", false, false, false}, V::ignore, "no address"},
  };
  for (const auto& c : cases) EXPECT_EQ(decideNavigation(c.request), c.expected) << c.why << ": " << c.request.uri;
}

}  // namespace
}  // namespace tavenly::gtk
