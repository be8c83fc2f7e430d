#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavenly {

// Reads the machine's installation identifier; injected where tests need a fixed answer.
using MachineGuidLookup = std::function<Result<std::string>()>;

// Returns the machine's installation identifier for this program: on Windows the registry value
// MachineGuid of HKLM\SOFTWARE\Microsoft\Cryptography as stored, untrimmed; on Linux the
// application-specific form (appSpecificMachineId with kClientIdApplicationId) of the first
// non-blank one of /etc/machine-id and /var/lib/dbus/machine-id, because machine-id(5) forbids
// handing the raw id to anyone. Fails with the reason when there is none.
Result<std::string> readMachineGuid();

// This program's application id for machine-specific identifiers. It is public by design: the
// secret is the machine id, and this value only keeps our ID apart from other programs' IDs.
inline constexpr std::array<uint8_t, 16> kClientIdApplicationId = {0x69, 0xdc, 0x02, 0xa7, 0x1d, 0x27, 0x47, 0x0b,
                                                                   0xbc, 0xde, 0xe8, 0x95, 0x93, 0x55, 0x02, 0xef};

// Returns the application-specific ID of `machineId` for `appId` as 32 lower-case hex digits,
// the value systemd's sd_id128_get_machine_app_specific gives (so `systemd-id128 machine-id
// --app-specific=APPID` shows the same): HMAC-SHA256 keyed with the machine id's 16 bytes over
// the app id, its first 16 bytes marked as a version 4 UUID. A machine id that is not 32 hex
// digits (once blanks, dashes and braces are removed) keys the hash with its trimmed text, so a
// malformed id still never leaves the machine as it is. Fails when `machineId` is blank or the
// hash cannot be computed.
Result<std::string> appSpecificMachineId(std::string_view machineId, const std::array<uint8_t, 16>& appId);

// Returns the content of the first file in `candidates` that can be read and is not blank.
// Fails with "machine id is empty" when all readable files are blank, else with the last
// file's reason for failing.
Result<std::string> readFirstMachineIdFile(const std::vector<std::filesystem::path>& candidates);

}  // namespace tavenly
