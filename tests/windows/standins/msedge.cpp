// A stand-in for Microsoft Edge's msedge.exe as the program starts it for its windows: it
// records its command line (CommandLineToArgvW, as Edge reads it) with its process id and
// whether the control token reached its environment as one JSON line in msedge.jsonl of
// TAVENLY_STANDIN_DIR, then shows one top-level window (the size of --window-size, maximised
// for --start-maximized, titled after the mode in the --app address) until it is closed.
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "standin_files.h"

namespace {

using namespace standin;

std::wstring caption;

std::string argumentValue(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& arg : args) {
    if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  }
  return {};
}

bool hasArgument(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& arg : args) {
    if (arg == name) return true;
  }
  return false;
}

std::string modeOf(const std::string& url) {
  const size_t at = url.find("mode=");
  if (at == std::string::npos) return "?";
  return url.substr(at + 5, url.find('&', at) - at - 5);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawTextW(dc, caption.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(argv[i]));
  LocalFree(argv);

  std::string line = "{\"pid\":" + std::to_string(GetCurrentProcessId()) + ",\"args\":[";
  for (size_t i = 0; i < args.size(); ++i) line += (i > 0 ? "," : "") + jsonText(args[i]);
  line += "],\"tokenVariable\":" + std::string(env(L"TAVENLY_CONTROL_TOKEN").empty() ? "false" : "true") + "}";
  appendLine("msedge.jsonl", line);

  const std::string mode = modeOf(argumentValue(args, "--app"));
  caption = fromUtf8("Brenn-Tavenly " + mode + " window (Edge stand-in)");
  int width = CW_USEDEFAULT;
  int height = CW_USEDEFAULT;
  const std::string size = argumentValue(args, "--window-size");
  if (const size_t comma = size.find(','); comma != std::string::npos) {
    width = std::stoi(size.substr(0, comma));
    height = std::stoi(size.substr(comma + 1));
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"MsEdgeStandIn";
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"MsEdgeStandIn", caption.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, hasArgument(args, "--start-maximized") ? SW_MAXIMIZE : SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
