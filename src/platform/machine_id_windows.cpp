/*
 * Reads the MachineGuid registry value of the local machine and returns it as UTF-8. The value is
 * queried twice, first for its type and size and then for its data, and the key is closed on every
 * path once it has been opened.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/machine_id.h"
#include "platform/text_windows.h"

namespace tavenly {
namespace {

std::string systemReason(LSTATUS status) { return std::system_category().message(static_cast<int>(status)); }

}  // namespace

Result<std::string> readMachineGuid() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return fail("open machine guid key: " + systemReason(status));

  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    RegCloseKey(key);
    return fail("read MachineGuid: " + systemReason(status));
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    RegCloseKey(key);
    return fail("read MachineGuid: not a string value");
  }
  // The size is in bytes and wchar_t has two here: 74 bytes give 37 characters, plus one spare.
  // The second query is offered the whole buffer and sets size to what it wrote.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail("read MachineGuid: " + systemReason(status));
  // The stored string may or may not carry its terminating null.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return wideToUtf8(value);
}

}  // namespace tavenly
