/*
 * Loads a DLL from an absolute path and hands it out behind the DynamicLibrary interface. The
 * returned object owns the module handle and frees it in its destructor, so pointers obtained
 * through symbol() must not be used after that.
 */
#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/paths.h"

namespace tavenly {
namespace {

class WindowsLibrary final : public DynamicLibrary {
 public:
  explicit WindowsLibrary(HMODULE handle) : handle_(handle) {}
  ~WindowsLibrary() override { ::FreeLibrary(handle_); }
  // A copy would free the same handle a second time.
  WindowsLibrary(const WindowsLibrary&) = delete;
  WindowsLibrary& operator=(const WindowsLibrary&) = delete;

  void* symbol(const std::string& name) const override {
    // GetProcAddress gives null for a name the module does not export, and that null is passed on.
    return reinterpret_cast<void*>(::GetProcAddress(handle_, name.c_str()));
  }

 private:
  HMODULE handle_;
};

}  // namespace

Result<std::unique_ptr<DynamicLibrary>> openDynamicLibrary(const std::filesystem::path& path) {
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a full path to know the module's folder.
  if (!path.is_absolute()) return fail(pathToUtf8(path) + ": not an absolute path");
  // The folder of the module itself for its own dependencies, never the current folder.
  HMODULE handle =
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) {
    return fail(pathToUtf8(path) + ": cannot be loaded (error " + std::to_string(::GetLastError()) + ")");
  }
  return std::unique_ptr<DynamicLibrary>(std::make_unique<WindowsLibrary>(handle));
}

}  // namespace tavenly
