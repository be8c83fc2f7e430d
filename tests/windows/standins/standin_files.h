#pragma once
// What every stand-in shares: UTF-8 text, the folder of answers and records named by
// TAVENLY_STANDIN_DIR, and a lock over it for stand-ins that run at once.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace standin {

inline std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

inline std::wstring fromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return toUtf8(std::wstring(buffer, length));
}

inline std::string folder() { return env(L"TAVENLY_STANDIN_DIR"); }

inline std::string pathOf(const std::string& name) { return folder() + "\\" + name; }

inline bool readFile(const std::string& name, std::string& out) {
  std::ifstream in(std::filesystem::path(fromUtf8(pathOf(name))), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

inline void writeFile(const std::string& name, const std::string& text) {
  std::ofstream(std::filesystem::path(fromUtf8(pathOf(name))), std::ios::binary | std::ios::trunc) << text;
}

inline std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char character : text) {
    const auto c = static_cast<unsigned char>(character);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The queue and the call log are shared by every stand-in running at once.
class FolderLock {
 public:
  FolderLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\tavenly-standin")) {
    WaitForSingleObject(mutex_, INFINITE);
  }
  ~FolderLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

// Appends `line` to the file `name` of the folder, under the folder's lock.
inline void appendLine(const std::string& name, const std::string& line) {
  FolderLock lock;
  std::string old;
  readFile(name, old);
  writeFile(name, old + line + "\n");
}

}  // namespace standin
