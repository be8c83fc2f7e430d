/*
 * Runs child programs through CreateProcessW and either collects their output or hands back an
 * object to wait on. Both runProcess and startProcess open the standard handles first and pass
 * them to createHidden, which resolves the program, builds the command line and environment and
 * limits inheritance to those handles. runProcess then drops its copies of the child's ends,
 * drains both pipes on two threads and only afterwards waits for the exit code. startProcess
 * connects the child to the null device and moves the process handle into a WindowsChildProcess,
 * whose destructor ends a child still running unless leaveRunning() was called.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_windows.h"
#include "platform/windows_path_lookup.h"

namespace tavenly {
namespace {

std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Owns one kernel handle and closes it once. It can be moved but not copied, and both null and
// INVALID_HANDLE_VALUE count as nothing to close.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  // The source is emptied before reset() runs, so even a move onto itself keeps the handle open.
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct PipeEnds {
  Handle read;   // ours
  Handle write;  // the child's, inheritable
};

Result<PipeEnds> makeChildWritePipe() {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &security, 0)) return fail("pipe: " + reasonOf(GetLastError()));
  // CreatePipe made both ends inheritable; ours is taken back, since only the write end is meant
  // for the child.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return PipeEnds{Handle(read), Handle(write)};
}

// The handle is opened inheritable because createHidden puts it in the child's handle list, which
// accepts no other kind.
Result<Handle> openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail("open NUL: " + reasonOf(GetLastError()));
  return Handle(handle);
}

// The program to start: a bare name is found in PATH with the PATHEXT extensions, as Windows does.
Result<std::filesystem::path> resolveProgram(const std::string& program) {
  const std::vector<std::string> directories = splitWindowsPathList(processEnv("PATH").value_or(""));
  const std::vector<std::string> extensions = windowsExecutableExtensions(processEnv("PATHEXT").value_or(""));
  if (auto found = lookPathWindows(program, directories, extensions, fileExists)) return *found;
  return fail("exec: \"" + program + "\": executable file not found in %PATH%");
}

bool sameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && _wcsnicmp(a.data(), b.data(), a.size()) == 0;
}

// Our environment block with the extra variables replacing any of the same name (names compare
// without regard to case on Windows).
std::wstring environmentBlock(const ProcessOptions& options) {
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (const auto& [name, value] : options.extraEnvironment) extra.emplace_back(utf8ToWide(name), utf8ToWide(value));
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\dir" start with '=': their name is everything up to the second '='.
      const size_t equals = text.find(L'=', 1);
      // The search for '=' starts at index 1, so "=C:=C:\dir" yields the name "=C:" and
      // "Path=C:\bin" yields "Path", which an extra variable called "PATH" replaces.
      const std::wstring_view name = text.substr(0, equals);
      const bool replaced = std::any_of(
          extra.begin(), extra.end(), [&](const auto& variable) { return sameNameIgnoringCase(variable.first, name); });
      if (replaced) continue;
      block.append(text);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(current);
  }
  for (const auto& [name, value] : extra) {
    block += name + L"=" + value;
    block.push_back(L'\0');
  }
  // Each entry already ends with its own null; this additional one marks the end of the whole
  // block.
  block.push_back(L'\0');
  return block;
}

struct Started {
  Handle process;
};

// Starts the child with its window hidden and exactly the given standard handles inherited, so
// that children started at the same time by other threads never hold our pipes open.
Result<Started> createHidden(const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& options, HANDLE input, HANDLE output, HANDLE error) {
  Result<std::filesystem::path> path = resolveProgram(program);
  if (!path) return fail(path.error());

  // The child sees the name as the caller gave it as its first argument, while the resolved path
  // goes to CreateProcessW separately and decides which file runs.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring commandLine = utf8ToWide(buildWindowsCommandLine(argv));

  SIZE_T attributeSize = 0;
  // This first call is expected to fail: it only reports how many bytes a list with one attribute
  // needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<unsigned char> attributeStorage(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
    return fail("start " + program + ": " + reasonOf(GetLastError()));
  }
  // The attribute list keeps a pointer to this vector, so it must stay alive and unchanged until
  // the process is created. startProcess passes one handle for both output and error, which is
  // then listed once.
  std::vector<HANDLE> inherited{input, output};
  if (error != output) inherited.push_back(error);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                            inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below,
  // or the attribute list would not be honoured.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  // Without extra variables this stays empty and a null pointer is passed, which makes the child
  // inherit our environment. A block of our own is UTF-16 and needs the flag that says so.
  std::wstring environment;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  if (!options.extraEnvironment.empty()) {
    environment = environmentBlock(options);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  PROCESS_INFORMATION info{};
  // Inheritance must be on for the handle list to work; the list then narrows it to the handles
  // named there. The command line is passed as a writable buffer because CreateProcessW may modify
  // it.
  const BOOL created =
      CreateProcessW(path->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                     environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info);
  // Saved at once, because the cleanup call below may overwrite the last error.
  const DWORD createError = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) return fail("exec: \"" + program + "\": " + reasonOf(createError));
  CloseHandle(info.hThread);
  return Started{Handle(info.hProcess)};
}

// Appends until ReadFile fails or delivers nothing. For a pipe that happens once the last write
// handle is closed, so a grandchild that inherited it keeps this loop going after the child has
// ended.
void readAll(HANDLE pipe, std::string& text) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
}

// The exit code is fetched only after the wait has succeeded, as a running process would report a
// placeholder code instead.
Result<int> waitForExit(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return fail("wait: " + reasonOf(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail("wait: " + reasonOf(GetLastError()));
  return static_cast<int>(code);
}

class WindowsChildProcess final : public ChildProcess {
 public:
  explicit WindowsChildProcess(Handle process) : process_(std::move(process)) {}

  // The wait of zero milliseconds only asks whether the child still runs. Closing the process
  // handle afterwards does not end a process, which is why returning early is enough to let the
  // child live on.
  ~WindowsChildProcess() override {
    if (left_.load()) return;
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
  }

  Result<int> wait() override { return waitForExit(process_.get()); }

  Result<std::optional<int>> waitFor(std::chrono::milliseconds limit) override {
    // INFINITE is the largest DWORD and means no time limit, so longer limits are cut to one below
    // it and remain timed waits.
    const auto millis = static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
    const DWORD waited = WaitForSingleObject(process_.get(), millis);
    if (waited == WAIT_TIMEOUT) return std::optional<int>();
    if (waited != WAIT_OBJECT_0) return fail("wait: " + reasonOf(GetLastError()));
    Result<int> code = waitForExit(process_.get());
    if (!code) return fail(code.error());
    return std::optional<int>(*code);
  }

  // Only the destructor looks at this flag; terminate() still ends the child after this call.
  void leaveRunning() override { left_.store(true); }

  // The handle stays open until this object goes, so it never names another process.
  void terminate() override { TerminateProcess(process_.get(), 1); }

 private:
  Handle process_;
  std::atomic<bool> left_{false};
};

}  // namespace

Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args) {
  return runProcess(program, args, ProcessOptions{});
}

Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  Result<Handle> input = openNullDevice(GENERIC_READ);
  if (!input) return fail(input.error());
  Result<PipeEnds> out = makeChildWritePipe();
  if (!out) return fail(out.error());
  Result<PipeEnds> err = makeChildWritePipe();
  if (!err) return fail(err.error());

  Result<Started> started = createHidden(program, args, options, input->get(), out->write.get(), err->write.get());
  // Our copies of the child's ends must go, or the reads below never see the end of the output.
  out->write.reset();
  err->write.reset();
  input->reset();
  // Checked only after the closes above, so the ends are released whether or not the start
  // succeeded.
  if (!started) return fail(started.error());

  ProcessOutput result;
  // Both pipes are read at once: a child that fills one while we wait on the other would hang.
  std::thread errorReader([&] { readAll(err->read.get(), result.standardError); });
  // The two threads fill different strings of the result, so they need no lock, but the join must
  // come before the result is returned.
  readAll(out->read.get(), result.standardOutput);
  errorReader.join();

  // Waiting before the pipes are drained could hang, since a child blocked on a full pipe never
  // exits.
  Result<int> code = waitForExit(started->process.get());
  if (!code) return fail(code.error());
  result.exitCode = *code;
  return result;
}

Result<std::unique_ptr<ChildProcess>> startProcess(const std::string& program, const std::vector<std::string>& args,
                                                   const ProcessOptions& options) {
  // These handles close when this function returns; the child holds its own inherited copies by
  // then.
  Result<Handle> input = openNullDevice(GENERIC_READ);
  if (!input) return fail(input.error());
  Result<Handle> output = openNullDevice(GENERIC_WRITE);
  if (!output) return fail(output.error());
  Result<Started> started = createHidden(program, args, options, input->get(), output->get(), output->get());
  if (!started) return fail(started.error());
  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChildProcess>(std::move(started->process)));
}

}  // namespace tavenly
