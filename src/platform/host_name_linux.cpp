/*
 * Returns the computer's name as gethostname gives it.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/host_name.h"

namespace tavenly {

Result<std::string> systemHostName() {
  std::array<char, 256> buffer{};
  // The last byte of the zeroed buffer is held back, so the text stays null-terminated even if a
  // long name is cut.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
    return fail("host name: " + std::generic_category().message(errno));
  }
  return std::string(buffer.data());
}

}  // namespace tavenly
