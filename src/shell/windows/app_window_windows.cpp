/*
 * Finds Edge, builds its arguments and runs it as a child process whose window is then followed by
 * process id. For the profile folder, currentUserSid() names the user, ownerOnlyAccessList()
 * builds the access list around that name and makeOwnerOnlyFolder() applies it. An AppWindow owns
 * the process handle and, where one could be set up, a job. It keeps no window handle: its checks
 * search the desktop afresh through topLevelWindowsOf(), so a window the browser replaces is still
 * found.
 */
#include "shell/windows/app_window_windows.h"

// These need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <cwchar>
#include <system_error>

#include "app/app.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_windows.h"

namespace tavenly::windows {
namespace {

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

bool isFile(const std::filesystem::path& path) {
  // The error_code overload keeps a path that cannot be examined from throwing; it counts as no
  // file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// REG_SZ alone: an expandable value is expanded and accepted under it, while naming
// REG_EXPAND_SZ as well would be refused as an invalid parameter.
std::optional<std::filesystem::path> appPathOf(HKEY root) {
  DWORD bytes = 0;
  // Asks for the size alone, in bytes and with the terminator; less than one character cannot be a
  // string.
  if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return std::nullopt;
  }
  // Bytes become characters: 22 bytes make a buffer of 11, enough for 10 characters and the
  // terminator.
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts the terminator and whatever lies behind it, which would otherwise stay part of the path
  // and hide a closing quote from the check below.
  value.resize(std::wcslen(value.c_str()));
  // Installers write the path bare; a quoted one is accepted all the same.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> belowFolderOf(const wchar_t* variable) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(variable, buffer, MAX_PATH);
  // 0 means unset or empty. A value that does not fit returns the size it needs, so a length of
  // MAX_PATH or more means the buffer holds no usable text.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length)) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
}

// The browser gets our environment without the control token: it has the address it needs.
std::wstring environmentWithoutToken() {
  // The equals sign belongs to the prefix, so that a variable whose longer name merely begins the
  // same is kept.
  const std::wstring hidden = utf8ToWide(kControlTokenVariable) + L"=";
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    // The block is a run of terminated strings closed by an empty one; each step skips an entry
    // and its terminator.
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Compared without regard to case, as Windows treats variable names.
      if (text.size() >= hidden.size() && _wcsnicmp(text.data(), hidden.data(), hidden.size()) == 0) continue;
      block.append(text);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(current);
  }
  // An empty block still needs two terminators: one here, and the closing one added for every
  // block.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Windows owned by another, such as dialogs, are left out, so that only the browser's main
  // windows count.
  if (owner == search->processId && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
    search->found.push_back(window);
  }
  // TRUE keeps the enumeration going; FALSE would end it at this window.
  return TRUE;
}

}  // namespace

Result<std::wstring> currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(reasonOf(GetLastError()));
  DWORD size = 0;
  // This call is meant to fail: it only reports the size, which varies with the length of the SID.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  // Taken before CloseHandle(), which may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) return fail(reasonOf(error));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail(reasonOf(GetLastError()));
  }
  std::wstring sid(text);
  // The system allocated the text, so it is copied first and then given back with LocalFree().
  LocalFree(text);
  return sid;
}

std::optional<std::filesystem::path> findEdge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // An entry left behind by a removed Edge fails the file check, and the search goes on to the
    // next place.
    if (auto path = appPathOf(root); path && isFile(*path)) return path;
  }
  for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
    if (auto path = belowFolderOf(variable); path && isFile(*path)) return path;
  }
  return std::nullopt;
}

std::vector<std::string> edgeArguments(const std::string& url, const std::filesystem::path& profile,
                                       const WindowGeometry& geometry) {
  // Each entry is one argument, unquoted; start() does the quoting. A geometry of 380 by 660 at
  // (10, 20) gives --window-size=380,660 and --window-position=10,20.
  std::vector<std::string> args{
      "--user-data-dir=" + pathToUtf8(profile),
      "--no-first-run",
      "--no-default-browser-check",
      fmt::format("--window-size={},{}", geometry.width, geometry.height),
  };
  if (geometry.position)
    args.push_back(fmt::format("--window-position={},{}", geometry.position->first, geometry.position->second));
  if (geometry.maximized) args.emplace_back("--start-maximized");
  args.push_back("--app=" + url);
  return args;
}

Result<std::wstring> ownerOnlyAccessList() {
  Result<std::wstring> user = currentUserSid();
  if (!user) return fail("user of this process: " + user.error());
  // P: inherit nothing from above; OICI: what the folder holds gets the same list.
  return L"D:P(A;OICI;FA;;;" + *user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

Status makeOwnerOnlyFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error; its access list is then replaced below.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("mkdir " + pathToUtf8(dir) + ": " + ec.message());
  Result<std::wstring> sddl = ownerOnlyAccessList();
  if (!sddl) return fail(sddl.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return fail("access list: " + reasonOf(GetLastError()));
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // `dacl` points into `descriptor`, which therefore may be freed only after the list has been
  // set.
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring path = dir.wstring();
  const DWORD set = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr);
  LocalFree(descriptor);
  // SetNamedSecurityInfoW() returns its error code itself, so the reason comes from `set` and not
  // from GetLastError().
  if (set != ERROR_SUCCESS) return fail("access list of " + pathToUtf8(dir) + ": " + reasonOf(set));
  return {};
}

std::vector<HWND> topLevelWindowsOf(DWORD processId) {
  WindowSearch search{processId, {}};
  EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

Result<std::unique_ptr<AppWindow>> AppWindow::start(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
  std::vector<std::string> argv{pathToUtf8(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  // CreateProcessW() may write to the command line, so it has to be a mutable string of our own.
  std::wstring commandLine = utf8ToWide(buildWindowsCommandLine(argv));
  std::wstring environment = environmentWithoutToken();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes it. No handle of ours
  // is inherited.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info)) {
    return fail("start " + pathToUtf8(program) + ": " + reasonOf(GetLastError()));
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job ends every process in it. The system closes ours when
    // this program dies, so the browser goes even when no destructor runs.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // Without a job (a system that refuses nesting) the process is still ended by this object.
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(job, info.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  // The process handle and the job pass to the object, which closes both.
  return std::unique_ptr<AppWindow>(new AppWindow(info.hProcess, job, info.dwProcessId));
}

AppWindow::AppWindow(HANDLE process, HANDLE job, DWORD processId)
    : process_(process), job_(job), processId_(processId) {}

AppWindow::~AppWindow() {
  if (job_ != nullptr) CloseHandle(job_);
  // A zero wait only asks whether the process still runs. This covers the case without a job; the
  // handle must stay open until after it.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 0);
  CloseHandle(process_);
}

// Until a first window has been seen, a running process counts as present, so a browser that is
// still starting is not taken for closed. Once `hadWindow_` is set it stays set, and having no
// window then means gone. The flag is atomic because a waiting thread and a caller on another
// thread may both get here.
bool AppWindow::present() {
  if (WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return false;
  const bool showing = !topLevelWindowsOf(processId_).empty();
  if (showing) hadWindow_ = true;
  return showing || !hadWindow_;
}

bool AppWindow::bringToFront() {
  const std::vector<HWND> windows = topLevelWindowsOf(processId_);
  if (windows.empty()) return false;
  HWND window = windows.front();
  // SW_RESTORE only for a minimised window: on a maximised one it would undo the maximising.
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  AllowSetForegroundWindow(processId_);
  SetForegroundWindow(window);
  return true;
}

// Waiting on the process alone would miss a browser that outlives its window, so present() is
// asked every 500 ms and a closed window is noticed about half a second later at most. Process
// exit, `cancel` and a failed wait all return at once.
void AppWindow::waitUntilGone(HANDLE cancel) {
  const HANDLE waits[] = {process_, cancel};
  constexpr DWORD kLookEveryMs = 500;
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kLookEveryMs);
    if (woken != WAIT_TIMEOUT) return;
    if (!present()) return;
  }
}

Status openInDefaultBrowser(const std::string& url) {
  const std::wstring address = utf8ToWide(url);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW() returns a number dressed as a handle: above 32 is success, anything up to it
  // an error.
  if (result <= 32) return fail("open " + std::string("the default browser: ") + reasonOf(GetLastError()));
  return {};
}

}  // namespace tavenly::windows
