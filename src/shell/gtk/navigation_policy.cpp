/*
 * Judges a navigation by prefix tests on its URI and by how it began, keeping no state between
 * calls.
 */
#include "shell/gtk/navigation_policy.h"

#include <cctype>

#include "shell/gtk/app_scheme.h"

namespace tavenly::gtk {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool isWebLink(std::string_view uri) {
  return startsWithIgnoringCase(uri, "http://") || startsWithIgnoringCase(uri, "https://");
}

}  // namespace

bool isAppPage(std::string_view uri) {
  // The slash right after the host keeps out tavenly://app.evil/ and tavenly://app@evil/.
  return uri.substr(0, kAppPagePrefix.size()) == kAppPagePrefix;
}

NavigationVerdict decideNavigation(const NavigationRequest& request) {
  if (!request.newWindow && isAppPage(request.uri)) return NavigationVerdict::load;
  // An app page asked for in a new window also gets here and, not being a web link, ends as
  // ignore.
  if (isWebLink(request.uri) && request.userGesture && (request.linkClicked || request.newWindow)) {
    return NavigationVerdict::openInBrowser;
  }
  return NavigationVerdict::ignore;
}

}  // namespace tavenly::gtk
