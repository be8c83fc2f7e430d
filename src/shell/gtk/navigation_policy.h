#pragma once

#include <string_view>

namespace tavenly::gtk {

// Whether `uri` is one of the program's own pages (tavenly://app/...), the only pages the window
// shows and the only callers the bindings answer.
bool isAppPage(std::string_view uri);

// What started a navigation of the window, as the web view reports it.
struct NavigationRequest {
  std::string_view uri;
  bool newWindow = false;    // a link with a target, window.open
  bool linkClicked = false;  // a link followed in the page
  bool userGesture = false;  // the user clicked or typed, not a script on its own
};

enum class NavigationVerdict {
  load,           // let the view load it
  openInBrowser,  // hand it to the user's browser, load nothing
  ignore,         // do nothing at all
};

// Decides a navigation: the program's own pages load in place; a web link the user followed
// (in place or towards a new window) goes to the user's browser; anything else (drops of links
// from other programs, scripts, forms, other schemes, second windows) is ignored, because a
// page loaded here would be answered by the bindings.
NavigationVerdict decideNavigation(const NavigationRequest& request);

}  // namespace tavenly::gtk
