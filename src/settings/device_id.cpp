/*
 * Derives the name and ID under which this installation is known, and finds or strips control
 * characters in text. The sources are functions passed in; for the name, a missing or blank source
 * leads to the next, down to a fixed name. The ID comes from the machine GUID and falls back to
 * the name, so neither field ends up empty.
 */
#include "settings/device_id.h"

#include <algorithm>

#include "common/text.h"

namespace tavenly {
namespace {

std::string computerName(const IdentitySources& sources) {
  if (auto fromEnv = sources.env("COMPUTERNAME")) {
    std::string name(trimSpace(*fromEnv));
    if (!name.empty()) return name;
  }
  if (auto host = sources.hostName()) {
    std::string name(trimSpace(*host));
    if (!name.empty()) return name;
  }
  return std::string(kFallbackClientName);
}

// Returns the byte length of the control character at the front of `text`, or 0 when there is none.
size_t controlCharacterLength(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text.front());
  if (byte < 0x20 || byte == 0x7F) return 1;
  // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
  if (byte == 0xC2 && text.size() >= 2) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

bool containsControlCharacter(std::string_view text) {
  // Stepping by single bytes is enough for UTF-8: C2 occurs there only as a lead byte, so a match
  // can't start in the middle of a character.
  for (; !text.empty(); text.remove_prefix(1)) {
    if (controlCharacterLength(text) != 0) return true;
  }
  return false;
}

std::string withoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const size_t length = controlCharacterLength(text)) {
      // Removes both bytes of a C1 control, so no stray C2 is left.
      text.remove_prefix(length);
      continue;
    }
    out += text.front();
    text.remove_prefix(1);
  }
  return out;
}

Result<std::string> getDeviceID(const IdentitySources& sources) { return sources.machineGuid(); }

// For example, "{0a1b2c3d000011112222333344445555}" becomes
// "0A1B2C3D-0000-1111-2222-333344445555". A text of another length, such as "ab-12", keeps its
// dashes and becomes "AB-12"; "{}" gives an empty text.
std::string normalizeDeviceID(std::string_view raw) {
  std::string_view text = trimSpace(raw);
  if (text.empty()) return {};
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = trimSpace(text.substr(1, text.size() - 2));
  }
  std::string compact;
  std::copy_if(text.begin(), text.end(), std::back_inserter(compact),
               [](char c) { return c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
  std::string result;
  if (compact.size() == 32) {
    result = compact.substr(0, 8) + "-" + compact.substr(8, 4) + "-" + compact.substr(12, 4) + "-" +
             compact.substr(16, 4) + "-" + compact.substr(20);
  } else {
    result = std::string(text);
  }
  return toUpper(result);
}

std::string getNormalizedDeviceID(const IdentitySources& sources) {
  auto raw = getDeviceID(sources);
  if (!raw) return {};
  return normalizeDeviceID(*raw);
}

ClientIdentity defaultClientIdentity(const IdentitySources& sources) {
  ClientIdentity identity{getNormalizedDeviceID(sources), computerName(sources)};
  if (identity.clientID.empty()) {
    // With no GUID, the name "Front Desk_2" gives the ID "front-desk-2".
    identity.clientID = toLower(identity.clientName);
    for (char& c : identity.clientID) {
      if (c == ' ' || c == '_' || c == '/') c = '-';
    }
  }
  return identity;
}

}  // namespace tavenly
