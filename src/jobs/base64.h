#pragma once

#include <boost/json/string.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Decodes standard Base64 (RFC 4648 alphabet with + and /). Padding with = is required, so
// the text (without line breaks) must be a whole number of 4-character groups; carriage
// returns and line feeds are skipped wherever they stand; any other character outside the
// alphabet, a blank among them, and any data after the padding are errors. Unused bits of the
// last group are not checked. Returns the decoded bytes (empty for an empty text), or an error
// naming the offending input byte.
Result<std::string> decodeBase64Strict(std::string_view text);

// Decodes the Base64 text of `text` from byte `from` on by the same rules, writing the bytes
// over the text itself, so a document never needs a second buffer. On success `text` holds
// the decoded bytes; on failure (the same errors, offsets counted from `from`) its content is
// unspecified.
Status decodeBase64InPlace(boost::json::string& text, size_t from = 0);

}  // namespace tavenly
