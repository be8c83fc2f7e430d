// The desktop shell's pure pieces: accelerator names, content types of the served files and the
// script that carries an event to the page.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/menu_bar.h"

namespace tavenly::gtk {
namespace {

TEST(GtkAccelerator, MenuSpellingsBecomeGtkNames) {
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
  const size_t end = script.rfind(");");
  if (start == std::string::npos || end == std::string::npos) return {};
  return "[" + script.substr(start + call.size(), end - start - call.size()) + "]";
}

TEST(EventScript, NameAndPayloadTravelAsJsonWhateverTheyHold) {
  const std::string hostile = "</script>\"'); alert(1); //\u2028\n\\";
  const std::string script = eventScript("log", boost::json::value(hostile));
  EXPECT_EQ(script.find("alert(1); //\u2028\n"), std::string::npos) << "raw text reached the script: " << script;
  const boost::json::value args = boost::json::parse(argumentsOf(script));
  EXPECT_EQ(args, (boost::json::array{"log", boost::json::string(hostile)}));

  const boost::json::value none = boost::json::parse(argumentsOf(eventScript("reload_settings", nullptr)));
  EXPECT_EQ(none, (boost::json::array{"reload_settings", nullptr}));
  EXPECT_NE(eventScript("client_count", 3).find("typeof window.tavenlyEmit === 'function'"), std::string::npos);
}

}  // namespace
}  // namespace tavenly::gtk
