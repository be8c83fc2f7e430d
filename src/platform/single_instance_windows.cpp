#include <windows.h>
// aclapi.h needs the types of windows.h first.
#include <aclapi.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/single_instance.h"
#include "platform/text_windows.h"

namespace tavenly {

std::string singleInstanceLockPath(std::string_view modeId, std::string_view dataDir, std::string_view) {
  return singleInstanceName(modeId, "", dataDir);
}

std::string singleInstanceNameForThisUser(std::string_view modeId, std::string_view dataDir) {
  return singleInstanceLockPath(modeId, dataDir, "");
}

namespace {

constexpr DWORD kAnswerLimitMs = 2000;

std::string reasonOf(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The names live in the session's own namespace ("Local\"): programs of other sessions, other
// users' logons among them, cannot see or take them.
std::wstring objectName(const std::string& name, const char* role) {
  return utf8ToWide("Local\\brenn-tavenly-" + name + "-" + role);
}

// The owner this process gives the objects it makes: its user, or the Administrators group for an
// elevated program.
std::vector<unsigned char> defaultOwnerSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  OwnedHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenOwner, buffer.data(), size, &size)) return {};
  const auto* owner = reinterpret_cast<const TOKEN_OWNER*>(buffer.data());
  const DWORD length = GetLengthSid(owner->Owner);
  const auto* bytes = static_cast<const unsigned char*>(owner->Owner);
  return std::vector<unsigned char>(bytes, bytes + length);
}

// Whether an object that already existed was made by this user (as this program would make it).
// One made by someone else (a squatter that left it open to all) must not be taken for our
// running program.
bool ownedByThisUser(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<unsigned char> self = defaultOwnerSid();
  // Windows records an owner for every named object. Wine records none (and has one user): an
  // object without owner cannot have been planted by another user there.
  const bool same = owner == nullptr || (!self.empty() && EqualSid(owner, self.data()));
  LocalFree(descriptor);
  return same;
}

// The first process of a name: it holds the mutex and answers show requests on a thread of its
// own until it goes.
class WindowsInstanceLock final : public InstanceLock {
 public:
  WindowsInstanceLock(OwnedHandle mutex, OwnedHandle show, OwnedHandle answer, OwnedHandle stop,
                      std::function<void()> onActivate)
      : mutex_(std::move(mutex)), show_(std::move(show)), answer_(std::move(answer)), stop_(std::move(stop)) {
    listener_ = std::thread([this, onActivate = std::move(onActivate)] {
      const HANDLE waits[] = {stop_.get(), show_.get()};
      for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 + 1) return;
        if (onActivate) onActivate();
        SetEvent(answer_.get());
      }
    });
  }

  ~WindowsInstanceLock() override {
    SetEvent(stop_.get());
    listener_.join();
  }

 private:
  OwnedHandle mutex_;
  OwnedHandle show_;
  OwnedHandle answer_;
  OwnedHandle stop_;
  std::thread listener_;
};

}  // namespace

// A named mutex marks the running program; two auto-reset events carry a later start's request
// to show the window and the first program's answer. Kernel objects vanish with the last handle,
// so a program that crashed never leaves a stale lock behind.
Result<InstanceClaim> claimSingleInstance(const std::string& name, std::function<void()> onActivate) {
  OwnedHandle mutex(CreateMutexW(nullptr, FALSE, objectName(name, "instance").c_str()));
  if (!mutex) return fail("single instance mutex: " + reasonOf(GetLastError()));
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed && !ownedByThisUser(mutex.get())) return fail("single instance mutex belongs to another user");

  OwnedHandle show(CreateEventW(nullptr, FALSE, FALSE, objectName(name, "show").c_str()));
  OwnedHandle answer(CreateEventW(nullptr, FALSE, FALSE, objectName(name, "answer").c_str()));
  if (!show || !answer) return fail("single instance events: " + reasonOf(GetLastError()));
  if (existed) {
    if (!ownedByThisUser(show.get()) || !ownedByThisUser(answer.get())) {
      return fail("single instance events belong to another user");
    }
    // A start the user just made may bring a window to the front; it hands that right on, or
    // Windows would only flash the running program's taskbar button.
    AllowSetForegroundWindow(ASFW_ANY);
    SetEvent(show.get());
    InstanceClaim claim;
    claim.answered = WaitForSingleObject(answer.get(), kAnswerLimitMs) == WAIT_OBJECT_0;
    return claim;
  }

  OwnedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return fail("single instance events: " + reasonOf(GetLastError()));
  InstanceClaim claim;
  claim.lock = std::make_unique<WindowsInstanceLock>(std::move(mutex), std::move(show), std::move(answer),
                                                     std::move(stop), std::move(onActivate));
  return claim;
}

}  // namespace tavenly
