#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/executable_path.h"
#include "platform/paths.h"
#include "shell/desktop.h"
#include "shell/desktop_entry.h"
#include "version.h"

namespace tavenly {
namespace {

// Where the module may be: beside the program (the build tree), then the program's library
// folder of an installation. Both follow from the program's own path, which only whoever may
// change the program controls; never the current folder or a search path of the environment.
Result<std::filesystem::path> findModule() {
  Result<std::filesystem::path> program = currentExecutablePath();
  if (!program) return fail(program.error());
  const std::filesystem::path folder = program->parent_path();
  const std::vector<std::filesystem::path> candidates = {
      folder / kDesktopModuleFile,
      (folder / TAVENLY_DESKTOP_MODULE_DIR / kDesktopModuleFile).lexically_normal(),
  };
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return fail(std::string(kDesktopModuleFile) + " is neither beside the program nor in " +
              pathToUtf8(candidates.back().parent_path()));
}

}  // namespace

Result<int> runDesktop(const WindowSelection& window) {
  // Checked before anything is loaded: a machine without a display never maps GTK.
  if (!hasDisplayVariable()) return fail(kNoDisplayError);
  Result<std::filesystem::path> path = findModule();
  if (!path) return fail(path.error());
  Result<std::unique_ptr<DynamicLibrary>> module = openDynamicLibrary(*path);
  if (!module) return fail(module.error());
  auto version = reinterpret_cast<DesktopVersion>((*module)->symbol(kDesktopVersionSymbol));
  auto run = reinterpret_cast<DesktopRun>((*module)->symbol(kDesktopRunSymbol));
  if (version == nullptr || run == nullptr) return fail(pathToUtf8(*path) + ": not a desktop module of this program");
  if (std::strcmp(version(), kVersion) != 0) {
    return fail(pathToUtf8(*path) + ": built for version " + version() + ", not " + kVersion);
  }
  // Never unloaded: GTK and GLib leave exit handlers and threads behind that would run into
  // unmapped code at the process's exit.
  DynamicLibrary* kept = module->release();
  (void)kept;
  const int status = run(&window);
  if (status == kDesktopNoDisplay) return fail(kNoDisplayError);
  return status;
}

}  // namespace tavenly
