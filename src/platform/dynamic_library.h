#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace tavenly {

// A module of the program opened at run time; closing it (the destructor) unloads it, so nothing
// obtained from it may be used after. Opened with its symbols resolved at once and kept to itself:
// a module that cannot resolve a symbol fails to open rather than failing later.
class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;

  // Returns the address of the exported symbol `name`, or nullptr when there is none.
  virtual void* symbol(const std::string& name) const = 0;
};

// Opens the module at `path`, which must be absolute (no search path is consulted, so neither the
// current folder nor an environment variable can supply another file). Fails when the path is not
// absolute, when the file may be replaced by anyone but its owner (writable by group or others,
// or owned by another user than this one or the administrator), or with the loader's reason.
Result<std::unique_ptr<DynamicLibrary>> openDynamicLibrary(const std::filesystem::path& path);

}  // namespace tavenly
