/*
 * Creates a file that must be new and hands out its descriptor, which the writing step fills and
 * then closes, on success and failure alike.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "printing/temp_file_io.h"

namespace tavenly {

ExclusiveCreate createExclusiveFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) return {static_cast<NativeFile>(fd), false};
  // errno is copied at once, since building the message may change it before the EEXIST test.
  const int error = errno;
  return {fail(std::generic_category().message(error)), error == EEXIST};
}

Status writeAndClose(NativeFile file, std::string_view data) {
  const int fd = static_cast<int>(file);
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(std::generic_category().message(error));
    }
    // write may accept fewer bytes than asked: 4096 of 10000 leaves 5904 for the next round.
    data.remove_prefix(static_cast<size_t>(written));
  }
  // Errors of delayed writes (a full disk on some file systems) only show at close.
  if (::close(fd) != 0) return fail(std::generic_category().message(errno));
  return {};
}

}  // namespace tavenly
