#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dynamic_library.h"

namespace tavenly {
namespace {

class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { ::dlclose(handle_); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* symbol(const std::string& name) const override { return ::dlsym(handle_, name.c_str()); }

 private:
  void* handle_;
};

// The same test the loader of a setuid program would want: code runs with this user's rights,
// so only this user or root may be able to change it.
Status checkOwnership(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail("cannot be read");
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return fail("owned by another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("writable by other users");
  return {};
}

}  // namespace

Result<std::unique_ptr<DynamicLibrary>> openDynamicLibrary(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail(path.string() + ": not an absolute path");
  if (Status owned = checkOwnership(path); !owned) return fail(path.string() + ": " + owned.error());
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return fail(reason != nullptr ? std::string(reason) : path.string() + ": cannot be loaded");
  }
  return std::unique_ptr<DynamicLibrary>(std::make_unique<PosixLibrary>(handle));
}

}  // namespace tavenly
