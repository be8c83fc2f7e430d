/*
 * Gets the computer's name in two calls, one for the size and one for the text, and converts it to
 * UTF-8.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/host_name.h"
#include "platform/text_windows.h"

namespace tavenly {

Result<std::string> systemHostName() {
  DWORD size = 0;
  // The first call only reports the size the name needs.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return fail("host name: " + std::system_category().message(static_cast<int>(GetLastError())));
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return fail("host name: " + std::system_category().message(static_cast<int>(GetLastError())));
  }
  // The size asked for includes the terminating null, but a successful call reports the length
  // without it: "PC1" needs 4 and then gives 3.
  name.resize(size);
  return wideToUtf8(name);
}

}  // namespace tavenly
