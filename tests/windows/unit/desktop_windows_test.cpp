// The pieces of the Windows desktop against the real system under Wine (with a display): the
// tray's window and icon and what its messages do, where Edge is found, the private profile
// folder, and an app window's process (the Edge stand-in).
#include <windows.h>
// These need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <mutex>

#include "platform/text_windows.h"
#include "shell/windows/app_window_windows.h"
#include "shell/windows/tray_icon_windows.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/wine.h"

namespace tavenly::windows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::waitUntil;

// Probes with an NIM_MODIFY that sets no flags: nothing about the icon changes, but the call fails
// when no icon is registered under this window and id.
bool iconExists(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(TrayIcon, ClicksAndMenuItemsReachTheirActionsAndTheIconGoesWithIt) {
  // The actions may run on a thread other than the test's, so the list is only touched under this
  // lock.
  std::mutex mu;
  std::vector<std::string> done;
  const auto note = [&](const char* what) {
    return [&, what] {
      std::lock_guard lock(mu);
      done.emplace_back(what);
    };
  };
  // The fifth member gets a task and runs it on the spot instead of queueing it, so nothing is
  // left pending when the list is checked below.
  TrayActions actions{note("show"), note("help"), note("settings"), note("quit"),
                      [](std::function<void()> task) { task(); }};
  Result<std::unique_ptr<TrayIcon>> tray =
      TrayIcon::create({"Brenn-Tavenly", "Show Main Window", "Help", "Settings", "Quit"}, std::move(actions));
  ASSERT_TRUE(tray) << tray.error();
  HWND window = (*tray)->window();
  EXPECT_EQ(FindWindowW(kTrayWindowClass, nullptr), window);
  EXPECT_TRUE(iconExists(window));

  // What the notification area and the menu send for the user's clicks, in order.
  SendMessageW(window, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONUP);
  SendMessageW(window, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDBLCLK);  // no double-click action
  // 99 is no menu item's id and must be ignored.
  for (UINT item : std::vector<UINT>{kTrayHelp, kTraySettings, kTrayShow, kTrayQuit, 99u})
    SendMessageW(window, WM_COMMAND, item, 0);
  // Only the program ends its tray: a close from outside changes nothing.
  SendMessageW(window, WM_CLOSE, 0, 0);
  {
    std::lock_guard lock(mu);
    // Eight messages give five entries: the single click is the first "show" and the four known
    // items are the rest, while the double-click, 99 and WM_CLOSE add nothing. SendMessageW
    // returns only once the window has handled its message, so no wait is needed here.
    EXPECT_THAT(done, ElementsAre("show", "help", "settings", "show", "quit"));
  }
  // The "quit" action only notes a word here, so neither kTrayQuit nor WM_CLOSE may have destroyed
  // the window by itself.
  EXPECT_TRUE(IsWindow(window));

  // Destroys the TrayIcon inside the Result; the handle value in `window` is kept to show that
  // both window and icon went with it.
  tray->reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(iconExists(window));
}

TEST(TrayIcon, ARightClickOpensTheMenuAndRunsNoAction) {
  std::atomic<int> actions{0};
  const auto count = [&] { ++actions; };
  Result<std::unique_ptr<TrayIcon>> tray =
      TrayIcon::create({"tip", "Show", "Help", "Settings", "Quit"},
                       {count, count, count, count, [](std::function<void()> task) { task(); }});
  ASSERT_TRUE(tray) << tray.error();
  // Posted, not sent: an open menu runs a message loop of its own, so a send could block the test
  // until the menu closed.
  PostMessageW((*tray)->window(), kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  EXPECT_TRUE(waitUntil([] {
    // #32768 is the system's window class for menus. The menu opens some time after the post,
    // hence the polling.
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu);
  }));
  EXPECT_EQ(actions.load(), 0);
  // Going with its menu open: the menu closes and the tray ends.
  tray->reset();
  // Closing the menu this way must not count as choosing an item.
  EXPECT_EQ(actions.load(), 0);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const fs::path& value) : name_(name) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    // A length of 0 means there is no value to keep, and old_ stays empty.
    if (length > 0 && length < MAX_PATH) old_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value deletes the variable, so one that was not set before is unset again.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  // A copy would put the old value back a second time, possibly while the other object still needs
  // its own.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// Works on the current user's hive, which needs no administrator rights. No value removes the
// whole key, and a key that is already missing is no error here.
void setUserAppPath(const std::optional<std::wstring>& value) {
  if (!value) {
    RegDeleteKeyW(HKEY_CURRENT_USER, kEdgeAppPath);
    return;
  }
  // The null value name writes the key's default value, and the key is created if missing. The
  // size is in bytes and includes the terminator: 10 characters give 22.
  RegSetKeyValueW(HKEY_CURRENT_USER, kEdgeAppPath, nullptr, REG_SZ, value->c_str(),
                  static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
}

fs::path placeFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MZ";
  return path;
}

TEST(FindEdge, TheRegistryFirstThenTheProgramFilesFolders) {
  testing::TempDir temp;
  // Lies outside both Program Files folders, so the clearing in the loop leaves it in place for
  // every case.
  const fs::path registered = placeFile(temp.path() / "Edge Beta" / "msedge.exe");
  const fs::path x86 = temp.path() / "Program Files (x86)";
  const fs::path native = temp.path() / "Program Files";
  const fs::path underX86 = x86 / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  const fs::path underNative = native / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  // Pointing both variables into the temporary folder keeps an Edge installed on the machine out
  // of the results. They are declared after `temp`, so they are restored before it goes.
  ScopedVariable programFilesX86(L"ProgramFiles(x86)", x86);
  ScopedVariable programFiles(L"ProgramFiles", native);
  struct Case {
    const char* what;
    std::optional<std::wstring> appPath;
    std::vector<fs::path> files;
    std::optional<fs::path> expected;
  };
  // Where two places could answer, the row fixes the order: the first has a file below x86 too,
  // yet the registry entry wins; the third falls through to x86 because its entry names no file;
  // the fourth prefers x86 to native.
  const Case cases[] = {
      {"the App Paths entry", registered.wstring(), {underX86}, registered},
      {"a quoted App Paths entry", L"\"" + registered.wstring() + L"\"", {}, registered},
      {"an entry naming a missing file", (temp.path() / "gone.exe").wstring(), {underX86}, underX86},
      {"no entry", std::nullopt, {underX86, underNative}, underX86},
      {"only below ProgramFiles", std::nullopt, {underNative}, underNative},
      {"nothing anywhere", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Files of the previous case would otherwise still be found.
    fs::remove_all(x86);
    fs::remove_all(native);
    for (const fs::path& file : c.files) placeFile(file);
    setUserAppPath(c.appPath);
    EXPECT_EQ(findEdge(), c.expected) << c.what;
  }
  setUserAppPath(std::nullopt);
}

// The SIDs a protected access list admits, each with full control passed on to what is inside;
// fails the test on anything else.
std::vector<std::wstring> admittedBy(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Protected means that entries of the parent folder are not inherited.
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::vector<std::wstring> admitted;
  // A null list would let everyone in; returning no SIDs makes the caller's comparison fail.
  if (dacl == nullptr) return admitted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Both flags are needed: one passes the entry on to files, the other to subfolders.
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    wchar_t* sid = nullptr;
    // SidStart is only the first DWORD of the SID, which runs on behind the structure, so its
    // address serves as the SID pointer.
    if (!ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) continue;
    admitted.emplace_back(sid);
    LocalFree(sid);
  }
  return admitted;
}

TEST(OwnerOnlyFolder, AdmitsThisUserTheSystemAndAdministratorsAndInheritsNothing) {
  Result<std::wstring> user = currentUserSid();
  ASSERT_TRUE(user) << user.error();
  // The fixed SIDs are the local system account and the Administrators group. The match is exact
  // apart from order, so a fourth entry fails too.
  const auto expected = ::testing::UnorderedElementsAre(*user, L"S-1-5-18", L"S-1-5-32-544");

  Result<std::wstring> sddl = ownerOnlyAccessList();
  ASSERT_TRUE(sddl) << sddl.error();
  PSECURITY_DESCRIPTOR planned = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &planned, nullptr));
  EXPECT_THAT(admittedBy(planned), expected);
  LocalFree(planned);

  testing::TempDir temp;
  const fs::path folder = temp.path() / "browser" / "user";
  ASSERT_TRUE(makeOwnerOnlyFolder(folder));
  ASSERT_TRUE(fs::is_directory(folder));
  // Skips only now, so that the planned list and the creation of the nested folder are still
  // tested under Wine.
  if (testing::runningUnderWine()) GTEST_SKIP() << "Wine keeps no access lists on files; it derives them from modes";
  PSECURITY_DESCRIPTOR applied = nullptr;
  // Reads back what the file system really holds. Only the descriptor is asked for, since
  // admittedBy finds the list inside it; the caller frees it with LocalFree.
  ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &applied),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_THAT(admittedBy(applied), expected);
  LocalFree(applied);
}

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* standins = std::getenv("TAVENLY_STANDINS");
    ASSERT_NE(standins, nullptr) << "run through ctest, which names the stand-ins";
    edge_ = fs::path(standins) / "msedge.exe";
    SetEnvironmentVariableW(L"TAVENLY_STANDIN_DIR", temp_.path().c_str());
    // The program's window processes hold the control token in their environment.
    SetEnvironmentVariableW(L"TAVENLY_CONTROL_TOKEN", L"0123456789abcdef");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TAVENLY_STANDIN_DIR", nullptr);
    SetEnvironmentVariableW(L"TAVENLY_CONTROL_TOKEN", nullptr);
  }

  std::unique_ptr<AppWindow> open(const std::string& mode) {
    WindowGeometry geometry;
    geometry.width = 500;
    geometry.height = 400;
    auto window = AppWindow::start(
        edge_, edgeArguments("http://127.0.0.1:1/ui/?mode=" + mode + "&window=app", temp_.path() / mode, geometry));
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    const DWORD pid = (*window)->processId();
    EXPECT_TRUE(waitUntil([pid] { return !topLevelWindowsOf(pid).empty(); }, 60s, 50ms));
    return std::move(*window);
  }

  // A process handle becomes signalled when the process ends, so a wait of zero that times out
  // means it still runs. A process that can no longer be opened counts as gone.
  static bool running(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    const bool alive = process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process != nullptr) CloseHandle(process);
    return alive;
  }

  testing::TempDir temp_;
  fs::path edge_;
};

TEST_F(AppWindowTest, ComesForwardFromMinimisedGoesWithItsWindowAndEndsWithItsOwner) {
  std::unique_ptr<AppWindow> window = open("main");
  ASSERT_TRUE(window);
  const DWORD pid = window->processId();
  EXPECT_TRUE(window->present());
  HWND shown = topLevelWindowsOf(pid).front();
  ShowWindow(shown, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(shown));
  EXPECT_TRUE(window->bringToFront());
  EXPECT_FALSE(IsIconic(shown));

  // The browser got neither the token nor our handles' worth of environment beyond it.
  std::ifstream recorded(temp_.path() / "msedge.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(recorded, line));
  // SetUp put the token into this process's environment, so false shows that it was withheld from
  // the child.
  EXPECT_FALSE(boost::json::parse(line).at("tokenVariable").as_bool()) << line;

  // Closing the window ends the wait; the process is gone with it.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PostMessageW(shown, WM_CLOSE, 0, 0);
  // `never` is not signalled, so only the window's end can finish this wait.
  window->waitUntilGone(never);
  EXPECT_FALSE(window->present());
  EXPECT_FALSE(window->bringToFront());

  // A window whose owner goes is ended with it, and a cancelled wait returns at once.
  std::unique_ptr<AppWindow> other = open("settings");
  ASSERT_TRUE(other);
  const DWORD otherPid = other->processId();
  // Created already signalled, so the wait below is cancelled from the start.
  HANDLE cancelled = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  other->waitUntilGone(cancelled);
  // Cancelling the wait must leave the window's process alone; only the reset below ends it.
  EXPECT_TRUE(running(otherPid));
  other.reset();
  EXPECT_TRUE(waitUntil([otherPid] { return !running(otherPid); }, 30s, 50ms));
  CloseHandle(never);
  CloseHandle(cancelled);
}

}  // namespace
}  // namespace tavenly::windows
