// The real program's footprint without a window, and how it finds (or refuses) its desktop module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

namespace fs = std::filesystem;
using testing::freePort;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRunner;
using testing::readFile;
using testing::requiredEnv;
using testing::TempDir;

constexpr const char* kModuleFile = "brenn-tavenly-desktop.so";

// Libraries only a window needs; a headless start maps none of them.
const std::vector<std::string> kGuiLibraries = {"libgtk-3",          "libgdk-3",   "libwebkit2gtk",
                                                "libjavascriptcore", "libayatana", kModuleFile};

// The libraries of `maps` (/proc/PID/maps) whose names hold one of kGuiLibraries.
std::vector<std::string> guiLibrariesIn(const std::string& maps) {
  std::vector<std::string> found;
  std::istringstream in(maps);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& name : kGuiLibraries) {
      if (line.find(name) != std::string::npos) found.push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  return found;
}

// VmRSS of `pid` in KiB, or -1 when it cannot be read.
long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ProgramWithoutWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(requiredEnv("CUPS_SERVER").empty()) << "start the rig first: scripts/cups-rig.sh start DIR";
    program_ = requiredEnv("TAVENLY_PROGRAM");
    ASSERT_FALSE(program_.empty()) << "run through ctest, which names the program";
  }

  // Starts `program` with `args` and a settings file of its own, from `folder` as its current
  // folder, with `environment` on top.
  std::unique_ptr<ProgramRunner> start(const fs::path& program, const std::vector<std::string>& args,
                                       std::map<std::string, std::string> environment, const fs::path& folder) {
    const fs::path data = temp_.path() / ("data-" + std::to_string(++starts_));
    fs::create_directories(data / "Tavenly");
    std::ofstream(data / "Tavenly" / "settings.json") << R"({"serverPort":")" << freePort() << R"("})";
    environment["ProgramData"] = data.string();
    std::string command = "cd '" + folder.string() + "' && exec '" + program.string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    auto runner = std::make_unique<ProgramRunner>("/bin/sh", std::vector<std::string>{"-c", command}, environment,
                                                  data / "output.txt");
    EXPECT_TRUE(runner->started());
    return runner;
  }

  // Whether the program beside TAVENLY_PROGRAM has its desktop module (a desktop-enabled build).
  fs::path builtModule() const { return fs::path(program_).parent_path() / kModuleFile; }

  std::string program_;
  TempDir temp_;
  int starts_ = 0;
};

// What a print station runs: no GUI library in memory and a small resident set, whether it is
// asked for --headless or finds no display.
TEST_F(ProgramWithoutWindow, HeadlessStartLoadsNoGuiLibrary) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
  };
  const std::vector<Case> cases = {
      {"--headless with a display", {"--headless"}, {{"DISPLAY", ":0"}}},
      {"main mode without a display", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = start(program_, c.args, c.environment, temp_.path());
    ASSERT_TRUE(program->waitForOutput("Ready: print endpoint")) << program->output();
    const std::string maps = readFile("/proc/" + std::to_string(program->pid()) + "/maps").value_or("");
    ASSERT_FALSE(maps.empty());
    EXPECT_THAT(guiLibrariesIn(maps), ::testing::IsEmpty());
    // The resident size is a figure, not a limit here: bench/headless_footprint.sh measures it.
    std::cout << c.name << ": resident " << residentKiB(program->pid()) << " KiB after Ready\n";
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->output();
  }
}

// The module is found from the program's own path only: one in the current folder or on the
// library search path is never loaded, a broken or tamperable one is refused with its reason, and
// each time the main mode goes on headless exactly as a build without the shell does.
TEST_F(ProgramWithoutWindow, DesktopModuleComesOnlyFromBesideTheProgramAndIsRefusedWhenUnsafe) {
  if (!fs::exists(builtModule())) GTEST_SKIP() << "this build has no desktop shell";
  struct Case {
    std::string name;
    std::string besideProgram;  // "" none, "garbage", "module" (the real one)
    fs::perms modulePerms;
    std::string expected;  // in the output
  };
  const std::vector<Case> cases = {
      {"missing beside, planted in the current folder and LD_LIBRARY_PATH", "", fs::perms(0644),
       "neither beside the program"},
      {"not a library", "garbage", fs::perms(0644), "file too short"},
      {"writable by other users", "module", fs::perms(0666), "writable by other users"},
      {"writable by the group", "module", fs::perms(0664), "writable by other users"},
  };
  // What an attacker leaves where a careless loader would look: it would fail loudly if loaded.
  const fs::path planted = temp_.path() / "planted";
  fs::create_directories(planted);
  std::ofstream(planted / kModuleFile) << "not a library";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bin = temp_.path() / ("bin-" + std::to_string(starts_));
    fs::create_directories(bin);
    fs::copy_file(program_, bin / "brenn-tavenly");
    if (c.besideProgram == "garbage") std::ofstream(bin / kModuleFile) << "x";
    if (c.besideProgram == "module") fs::copy_file(builtModule(), bin / kModuleFile);
    if (!c.besideProgram.empty()) fs::permissions(bin / kModuleFile, c.modulePerms);

    // A display name that no server answers: nothing may get as far as opening it.
    auto program =
        start(bin / "brenn-tavenly", {}, {{"DISPLAY", ":97"}, {"LD_LIBRARY_PATH", planted.string()}}, planted);
    ASSERT_TRUE(program->waitForOutput("Ready: print endpoint")) << program->output();
    const std::string output = program->output();
    EXPECT_THAT(output, HasSubstr("The desktop shell cannot be used: "));
    EXPECT_THAT(output, HasSubstr(c.expected));
    EXPECT_THAT(output, HasSubstr("This build has no desktop shell: running headless"));
    EXPECT_THAT(output, Not(HasSubstr(planted.string())));
    const std::string maps = readFile("/proc/" + std::to_string(program->pid()) + "/maps").value_or("");
    EXPECT_THAT(guiLibrariesIn(maps), ::testing::IsEmpty());
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->output();
  }
}

// A sound module beside a copy of the program is loaded: with a display that cannot be opened
// the main mode says so and runs headless, as before the shell became a module.
TEST_F(ProgramWithoutWindow, ModuleBesideTheProgramIsLoadedAndAnUnreachableDisplayFallsBack) {
  if (!fs::exists(builtModule())) GTEST_SKIP() << "this build has no desktop shell";
  const fs::path bin = temp_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(program_, bin / "brenn-tavenly");
  fs::copy_file(builtModule(), bin / kModuleFile);
  fs::permissions(bin / kModuleFile, fs::perms(0755));
  auto program = start(bin / "brenn-tavenly", {}, {{"DISPLAY", ":97"}}, temp_.path());
  ASSERT_TRUE(program->waitForOutput("Ready: print endpoint")) << program->output();
  EXPECT_THAT(program->output(), HasSubstr("No display available: running headless"));
  EXPECT_THAT(program->output(), Not(HasSubstr("cannot be used")));
  program->signal(SIGTERM);
  EXPECT_EQ(program->waitForExit(), std::optional<int>(0)) << program->output();
}

}  // namespace
}  // namespace tavenly
