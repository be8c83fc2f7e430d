/*
 * Converts a settings record to JSON text and back, driven by one table that ties each file key to
 * a member of the record. Both directions walk that table, and the type of the member pointer
 * picks the conversion; secret texts pass through callbacks given by the caller. Reading parses
 * the complete text before it touches the record. Neither direction validates values or normalises
 * site lists: those are separate functions here, which a caller runs on the record before encoding
 * it.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include "common/json_member.h"
#include "common/text.h"
#include "endpoint/site_policy.h"
#include "settings/device_id.h"

namespace tavenly {
namespace {

using SiteList = std::vector<std::string>;
using FieldRef =
    std::variant<std::string AppSettings::*, bool AppSettings::*, int64_t AppSettings::*, SiteList AppSettings::*>;

// One row of the table. A new setting of a type already in `FieldRef` needs only a row; a new type
// also needs a branch in applyMember and encodeSettingsFile, and in isEmptyField if it can be
// unset.
struct Field {
  std::string_view key;
  FieldRef member;
  // Looked at only in the branches for text members, when encoding and when applying.
  bool secret = false;
  // Written only when set: files written before the field existed keep meaning what they meant.
  bool omitWhenEmpty = false;
};

// The file's keys, in file order.
const Field kFields[] = {
    {"language", &AppSettings::Language},
    {"autoStart", &AppSettings::AutoStart},
    {"remoteAutoConnect", &AppSettings::RemoteAutoConnect},
    {"serverPort", &AppSettings::ServerPort},
    {"serverKey", &AppSettings::ServerKey, true},
    {"remoteServer", &AppSettings::RemoteServer},
    {"remoteAuthUrl", &AppSettings::RemoteAuthURL},
    {"remoteWsUrl", &AppSettings::RemoteWsURL},
    {"remoteUser", &AppSettings::RemoteUser},
    {"remotePassword", &AppSettings::RemotePassword, true},
    {"remoteClientId", &AppSettings::RemoteClientID},
    {"remoteSecretKey", &AppSettings::RemoteSecretKey, true},
    {"remoteClientName", &AppSettings::RemoteClientName},
    {"windowWidth", &AppSettings::WindowWidth},
    {"windowHeight", &AppSettings::WindowHeight},
    {"windowX", &AppSettings::WindowX},
    {"windowY", &AppSettings::WindowY},
    {"maximized", &AppSettings::Maximized},
    {"sitePolicy", &AppSettings::SitePolicy, false, true},
    {"allowedSites", &AppSettings::AllowedSites, false, true},
    {"blockedSites", &AppSettings::BlockedSites, false, true},
};

bool isList(const Field& field) { return std::holds_alternative<SiteList AppSettings::*>(field.member); }

// Flags and numbers have no unset state, so false and 0 never count as empty.
bool isEmptyField(const Field& field, const AppSettings& settings) {
  if (auto text = std::get_if<std::string AppSettings::*>(&field.member)) return (settings.*(*text)).empty();
  if (auto list = std::get_if<SiteList AppSettings::*>(&field.member)) return (settings.*(*list)).empty();
  return false;
}

// Returns the 1-based line and column (in characters) of byte `offset` of `text`.
SettingsTextError positionOf(std::string_view text, size_t offset, std::string reason) {
  SettingsTextError error{1, 1, std::move(reason)};
  std::string_view before = text.substr(0, std::min(offset, text.size()));
  while (!before.empty()) {
    char32_t codePoint = 0;
    // Bytes that do not decode give length 0; counting them as one character each keeps the loop
    // moving forward.
    const size_t length = std::max<size_t>(decodeUtf8(before, codePoint), 1);
    if (before.front() == '\n') {
      ++error.line;
      error.column = 1;
    } else {
      ++error.column;
    }
    before.remove_prefix(std::min(length, before.size()));
  }
  return error;
}

// Fills `where` only on failure; lacksExactKey leaves it out because it needs no position.
Result<boost::json::value> parseJson(std::string_view text, SettingsTextError* where = nullptr) {
  boost::json::parse_options options;
  // A stray byte in a hand-edited file should not cost the user every other setting.
  options.allow_invalid_utf8 = true;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  // write() rejects bytes after the value, and tells how far it got: that is where the fault is.
  const size_t consumed = parser.write(text.data(), text.size(), ec);
  // write() accepts a text that breaks off inside a value, since more could follow; finish() turns
  // that into an error. It is skipped after a failed write so that the first error stays in `ec`.
  if (!ec) parser.finish(ec);
  if (ec) {
    if (where) *where = positionOf(text, consumed, ec.message());
    return fail(ec.message());
  }
  return parser.release();
}

// Stores one member's value when its type fits the field; a mismatch leaves the field as it is.
void applyMember(const Field& field, const boost::json::value& value, AppSettings& settings,
                 const SecretDecoder& decodeSecret) {
  if (auto text = std::get_if<std::string AppSettings::*>(&field.member)) {
    // People write a port as the number it is; the file keeps writing it as text.
    if (field.member == FieldRef(&AppSettings::ServerPort)) {
      // 1122 without quotes becomes "1122". The string check below then returns, as it does for
      // 1122.5, which leaves the port as it was.
      if (value.is_int64()) settings.ServerPort = std::to_string(value.get_int64());
      if (value.is_uint64()) settings.ServerPort = std::to_string(value.get_uint64());
    }
    if (!value.is_string()) return;
    const std::string_view stored = value.get_string();
    settings.*(*text) = field.secret ? decodeSecret(field.key, stored) : std::string(stored);
  } else if (auto flag = std::get_if<bool AppSettings::*>(&field.member)) {
    if (value.is_bool()) settings.*(*flag) = value.get_bool();
  } else if (auto list = std::get_if<SiteList AppSettings::*>(&field.member)) {
    // A list with anything but texts in it is a mismatch as a whole: half a list of sites
    // would silently change who may print.
    if (!value.is_array()) return;
    // Collected aside and moved in only when complete, so a return halfway keeps the former list.
    SiteList sites;
    for (const boost::json::value& entry : value.get_array()) {
      if (!entry.is_string()) return;
      sites.emplace_back(entry.get_string());
    }
    settings.*(*list) = std::move(sites);
  } else if (auto number = std::get_if<int64_t AppSettings::*>(&field.member)) {
    // Only whole numbers that fit: 1.5, 1e3 and values past the signed range are mismatches.
    if (value.is_int64()) settings.*(*number) = value.get_int64();
    // The parser stores integers up to 9223372036854775807 as int64 and larger ones as uint64.
    // 9223372036854775808 is therefore refused here instead of turning negative in the cast.
    if (value.is_uint64() && value.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      settings.*(*number) = static_cast<int64_t>(value.get_uint64());
    }
  }
}

void appendUnicodeEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> static_cast<unsigned>(shift)) & 0xFu];
}

}  // namespace

std::string quoteJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(text, codePoint);
    // Only one byte is dropped before decoding resumes, so valid text after a bad byte survives.
    if (length == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      text.remove_prefix(1);
      continue;
    }
    switch (codePoint) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      // Safe to paste into HTML, and into JavaScript for the two line separators.
      case U'<':
      case U'>':
      case U'&':
      case 0x2028:
      case 0x2029:
        appendUnicodeEscape(out, static_cast<unsigned>(codePoint));
        break;
      default:
        // JSON forbids raw control characters below 0x20 in strings; other characters are copied
        // as their original UTF-8 bytes.
        if (codePoint < 0x20) {
          appendUnicodeEscape(out, static_cast<unsigned>(codePoint));
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

Result<std::string> encodeSettingsFile(const AppSettings& settings, const SecretEncoder& encodeSecret) {
  std::string out = "{\n";
  // Rows can be skipped, so the last one written is not known in advance; the comma therefore goes
  // before each member except the first.
  bool first = true;
  for (const Field& field : kFields) {
    if (field.omitWhenEmpty && isEmptyField(field, settings)) continue;
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    out += quoteJsonString(field.key);
    out += ": ";
    if (auto text = std::get_if<std::string AppSettings::*>(&field.member)) {
      const std::string& plain = settings.*(*text);
      if (field.secret) {
        // Called for an empty secret too, so the encoder decides how that is stored. The text is
        // built in memory, and a failure here returns none of it.
        auto stored = encodeSecret(plain);
        if (!stored) return Error{stored.error()};
        out += quoteJsonString(*stored);
      } else {
        out += quoteJsonString(plain);
      }
    } else if (auto flag = std::get_if<bool AppSettings::*>(&field.member)) {
      out += (settings.*(*flag)) ? "true" : "false";
    } else if (auto number = std::get_if<int64_t AppSettings::*>(&field.member)) {
      out += std::to_string(settings.*(*number));
    } else if (auto list = std::get_if<SiteList AppSettings::*>(&field.member)) {
      out += "[";
      const SiteList& sites = settings.*(*list);
      for (size_t i = 0; i < sites.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        out += quoteJsonString(sites[i]);
      }
      out += sites.empty() ? "]" : "\n  ]";
    }
  }
  out += "\n}";
  return out;
}

std::optional<SettingsTextError> applySettingsFile(std::string_view text, AppSettings& settings,
                                                   const SecretDecoder& decodeSecret) {
  SettingsTextError where;
  auto parsed = parseJson(text, &where);
  if (!parsed) return where;
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_object()) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    return positionOf(text, start == std::string_view::npos ? 0 : start, "not a JSON object");
  }
  for (const Field& field : kFields) {
    // A key that is present with the wrong type also takes this branch, so a site field then keeps
    // its value instead of being cleared.
    if (const boost::json::value* value = findMemberIgnoringCase(parsed->get_object(), field.key)) {
      applyMember(field, *value, settings, decodeSecret);
    } else if (field.omitWhenEmpty) {
      // Written only when set, so a file without it says it is unset: the last site removed
      // in another process must not live on here.
      applyMember(field, isList(field) ? boost::json::value(boost::json::array()) : boost::json::value(""), settings,
                  decodeSecret);
    }
  }
  return std::nullopt;
}

// Stops at the first fault: text fields in table order, then the policy, then allowed and blocked
// sites.
Status checkSettingsValues(const AppSettings& settings) {
  for (const Field& field : kFields) {
    auto text = std::get_if<std::string AppSettings::*>(&field.member);
    if (text && containsControlCharacter(settings.*(*text))) {
      return fail(std::string(field.key) + " contains a control character");
    }
  }
  // An empty policy means unset and passes.
  if (!settings.SitePolicy.empty() && !siteModeNamed(settings.SitePolicy)) {
    return fail("sitePolicy must be \"ask\", \"list\" or \"any\"");
  }
  for (const auto& [key, sites] :
       {std::pair{"allowedSites", &settings.AllowedSites}, std::pair{"blockedSites", &settings.BlockedSites}}) {
    for (const std::string& site : *sites) {
      // Only the verdict is used; the record keeps the site as typed until normaliseSiteLists
      // rewrites it.
      if (auto normal = normaliseOrigin(site); !normal) return fail(std::string(key) + ": " + normal.error());
    }
  }
  return Status();
}

// Repeats are found after normalising, and the first occurrence keeps its place. Each list is
// handled alone, so a site may stay in both.
void normaliseSiteLists(AppSettings& settings) {
  for (SiteList* sites : {&settings.AllowedSites, &settings.BlockedSites}) {
    SiteList normal;
    for (const std::string& site : *sites) {
      auto normalised = normaliseOrigin(site);
      std::string entry = normalised ? std::move(*normalised) : site;
      if (std::find(normal.begin(), normal.end(), entry) == normal.end()) normal.push_back(std::move(entry));
    }
    *sites = std::move(normal);
  }
}

// The spelling must match exactly, unlike the lookup in applySettingsFile: an object holding only
// "RemoteAutoConnect" still lacks "remoteAutoConnect".
bool lacksExactKey(std::string_view text, std::string_view key) {
  auto parsed = parseJson(text);
  if (!parsed) return false;
  if (parsed->is_null()) return true;
  if (!parsed->is_object()) return false;
  return !parsed->get_object().contains(key);
}

}  // namespace tavenly
