#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/environment.h"
#include "platform/host_name.h"
#include "platform/machine_id.h"

namespace tavenly {

// Name used when the computer offers none.
inline constexpr std::string_view kFallbackClientName = "Brenn-Tavenly";

// Where the client identity comes from; every member defaults to the running system.
struct IdentitySources {
  MachineGuidLookup machineGuid = readMachineGuid;
  EnvLookup env = processEnv;  // COMPUTERNAME
  HostNameLookup hostName = systemHostName;
};

// The identity under which the cloud print server knows this installation.
struct ClientIdentity {
  std::string clientID;
  std::string clientName;
};

// Returns the machine's raw installation GUID. Fails with the system's reason.
Result<std::string> getDeviceID(const IdentitySources& sources = {});

// Returns `raw` as a device ID: trimmed, outer braces removed, grouped 8-4-4-4-12 when it holds
// 32 characters once dashes and blanks are removed (else kept as it is), in upper case. An
// empty text when `raw` is blank.
std::string normalizeDeviceID(std::string_view raw);

// Returns the normalised device ID, or an empty text when the GUID is unavailable or blank.
std::string getNormalizedDeviceID(const IdentitySources& sources = {});

// Returns whether `text` holds a control character: C0 (tab, line feed, carriage return ...),
// DEL or C1. Such characters in a client name or ID would split a header line.
bool containsControlCharacter(std::string_view text);

// Returns `text` with its control characters (as above) removed: the form of a client name or
// ID that may go into a header line and the login body.
std::string withoutControlCharacters(std::string_view text);

// Returns the default identity: the name is COMPUTERNAME (trimmed), else the host name
// (trimmed), else kFallbackClientName; the ID is the device ID, or when there is none the
// name in lower case with " ", "_" and "/" turned into "-". Never fails.
ClientIdentity defaultClientIdentity(const IdentitySources& sources = {});

}  // namespace tavenly
