/*
 * Picks a media type by comparing the end of the path with a fixed table, falling back to a
 * generic binary type.
 */
#include "common/frontend_files.h"

namespace tavenly {

std::string_view frontendMediaType(std::string_view path) {
  struct Type {
    std::string_view ending;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},      {".webp", "image/webp"},     {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".ttf", "font/ttf"},        {".txt", "text/plain"},
      {".md", "text/markdown"},
  };
  // Each ending includes its dot, so "app.mjs" does not match ".js" and the table's order does not
  // matter. Case counts: "A.PNG" gets the fallback.
  for (const Type& type : kTypes) {
    if (path.ends_with(type.ending)) return type.type;
  }
  return "application/octet-stream";
}

}  // namespace tavenly
