#pragma once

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

}  // namespace tavenly
