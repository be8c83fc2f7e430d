/*
 * Splits a request target into a decoded path and query pairs. The fragment is cut first, then the
 * raw text is split at its separators, and only then is each piece decoded, so an encoded
 * separator stays part of its name or value. Lookups compare decoded names exactly.
 */
#include "net/request_target.h"
#include "common/text.h"

namespace tavenly {
namespace {

std::string percentDecoded(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Needs two characters after the sign: "%2B" gives '+', which is pushed directly and so never
    // turned into a blank, while "100%" stays as it is.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsBlank && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::optional<std::string> RequestTarget::first(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

RequestTarget parseRequestTarget(std::string_view target) {
  if (const size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  RequestTarget result;
  const size_t mark = target.find('?');
  result.path = percentDecoded(target.substr(0, mark), false);
  if (mark == std::string_view::npos) return result;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;
    const size_t equals = part.find('=');
    // For "a&b=1=2" this gives a with an empty value, then b with "1=2".
    if (equals == std::string_view::npos) {
      result.query.emplace_back(percentDecoded(part, true), std::string());
    } else {
      result.query.emplace_back(percentDecoded(part.substr(0, equals), true),
                                percentDecoded(part.substr(equals + 1), true));
    }
  }
  return result;
}

}  // namespace tavenly
