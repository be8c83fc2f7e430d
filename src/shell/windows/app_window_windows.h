#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavenly::windows {

// Where and how large a window opens, in the browser's pixels.
struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;  // absent: where the system places it
  bool maximized = false;
};

// Returns Microsoft Edge's msedge.exe: the registry's App Paths entry for msedge.exe (the
// user's, then the machine's), else %ProgramFiles(x86)%\Microsoft\Edge\Application\msedge.exe,
// else the same below %ProgramFiles%. Only an existing file counts; empty when there is none.
std::optional<std::filesystem::path> findEdge();

// Returns the arguments that open `url` as an app window of Edge with the profile folder
// `profile` (one per window mode, so that each window is a browser process of its own that can
// be found, brought forward and ended by itself).
std::vector<std::string> edgeArguments(const std::string& url, const std::filesystem::path& profile,
                                       const WindowGeometry& geometry);

// Returns the access list of makeOwnerOnlyFolder in SDDL: protected (nothing inherited from
// above), full control for this user, SYSTEM and the Administrators, passed on to everything
// inside. Fails with the system's reason when this process's user cannot be read.
Result<std::wstring> ownerOnlyAccessList();

// Makes `dir` (and its missing parents) and gives it an access list of its own that admits only
// this user, the system and the administrators, inheriting nothing from above: a browser
// profile keeps addresses, cookies and history that another user of the machine must not read.
// Fails with the system's reason.
Status makeOwnerOnlyFolder(const std::filesystem::path& dir);

// An app window: a browser process started for one window of the program, in a job that ends it
// (and every process it starts) when this object goes or the program dies.
class AppWindow {
 public:
  // Starts `program` with `args` (its window shown, no handle and no control token inherited).
  // Fails with the reason it could not start.
  static Result<std::unique_ptr<AppWindow>> start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

  ~AppWindow();  // ends the process and its children
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Returns whether the window is still there: the process runs and, once it has shown a
  // window, still shows one (a browser may stay in the background after its last window closed).
  bool present();

  // Brings the window to the front, restoring it when minimised. Returns false when the process
  // shows no window (yet).
  bool bringToFront();

  // Waits until the window has gone (see present()) or `cancel` is signalled.
  void waitUntilGone(HANDLE cancel);

  DWORD processId() const { return processId_; }

 private:
  AppWindow(HANDLE process, HANDLE job, DWORD processId);

  HANDLE process_;
  HANDLE job_;
  DWORD processId_;
  std::atomic<bool> hadWindow_{false};
};

// Returns the SID of this process's user as text ("S-1-5-21-..."). Fails with the system's reason.
Result<std::wstring> currentUserSid();

// Returns the visible top-level windows of process `processId`.
std::vector<HWND> topLevelWindowsOf(DWORD processId);

// Opens `url` with the program the user chose for web addresses. Fails with the system's reason.
Status openInDefaultBrowser(const std::string& url);

}  // namespace tavenly::windows
