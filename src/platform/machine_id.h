#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavenly {

// Reads the machine's installation identifier; injected where tests need a fixed answer.
using MachineGuidLookup = std::function<Result<std::string>()>;

// Returns the machine's installation identifier as the system stores it, untrimmed: on Windows
// the registry value MachineGuid of HKLM\SOFTWARE\Microsoft\Cryptography, on Linux the first
// non-blank one of /etc/machine-id and /var/lib/dbus/machine-id. Fails with the reason when
// there is none.
Result<std::string> readMachineGuid();

// Returns the content of the first file in `candidates` that can be read and is not blank.
// Fails with "machine id is empty" when all readable files are blank, else with the last
// file's reason for failing.
Result<std::string> readFirstMachineIdFile(const std::vector<std::filesystem::path>& candidates);

}  // namespace tavenly
