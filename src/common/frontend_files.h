#pragma once

#include <optional>
#include <string_view>

namespace tavenly {

// Returns the bytes of a file of the built front end (frontend/dist) embedded at build time,
// looked up by its path relative to dist, such as "index.html" or "assets/index-1a2b3c.js"; an
// empty optional when absent, and for every path when the program was built without the front
// end (TAVENLY_FRONTEND=OFF).
std::optional<std::string_view> frontendFile(std::string_view path);

// Returns the media type of a front-end file by its name's ending ("application/octet-stream"
// when unknown), without parameters; module scripts need theirs exact, or browsers and the web
// view refuse to run them.
std::string_view frontendMediaType(std::string_view path);

}  // namespace tavenly
