#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace tavenly::gtk {

// The address of the start page; its origin (tavenly://app) is the one the control service allows.
inline constexpr const char* kStartPage = "tavenly://app/index.html";

// Every address of the program's own pages begins so.
inline constexpr std::string_view kAppPagePrefix = "tavenly://app/";

// Makes the scheme "tavenly" serve the embedded front end on `context`: tavenly://app/PATH answers
// with the built file PATH ("/" is index.html); any other host or an unknown path fails to load.
// The scheme is marked secure and allowed for cross-origin requests, like https.
void registerAppScheme(WebKitWebContext* context);

}  // namespace tavenly::gtk
