// A stand-in for a Windows tool the print back end runs (wmic.exe, powershell.exe,
// SumatraPDF.exe; STANDIN_TOOL says which). It parses its command line the way the real tools
// do (CommandLineToArgvW), records every call as one JSON line in calls.jsonl, and answers
// from the files of the folder named by TAVENLY_STANDIN_DIR, as real Windows would:
//   wmic:        wmic.out (raw bytes, any code page) and wmic.exit (exit code)
//   powershell:  printers.json for Get-Printer; printers.txt (UTF-8 names, one a line) decides
//                which printers exist for the capabilities and queue commands; queue.txt is
//                the spooler's queue, one job a line: printer TAB id TAB status TAB document
//                TAB listings left (-1: stays); each listing counts the printer's jobs down
//   SumatraPDF:  behaviour.txt: printer TAB print|fail-job|no-job|exit-N; "print" queues a
//                job that leaves after three listings, "fail-job" one that stays with the
//                status Error, "no-job" none; exit-N ends with that code and queues nothing
// Text it prints about printers is in the ANSI code page, as the real tools print it.
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "standin_files.h"

namespace {

using namespace standin;

std::string toAnsi(const std::string& utf8) {
  const std::wstring wide = fromUtf8(utf8);
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

void writeOut(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void writeErr(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void record(const std::vector<std::string>& args) {
  std::string line = "{\"tool\":" + jsonText(STANDIN_TOOL) + ",\"args\":[";
  for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? "," : "") + jsonText(args[i]);
  line += "],\"printerVariable\":" + jsonText(env(L"TAVENLY_PRINTER_NAME"));
  // Whether the child got a console handle or a pipe it should not have: what it inherited.
  line += ",\"stdin\":" + std::to_string(GetFileType(GetStdHandle(STD_INPUT_HANDLE)));
  // A handle value of an event the test made inheritable in its own process: signalling it
  // reaches the test only if the handle leaked into this process.
  if (const std::string probe = env(L"TAVENLY_PROBE_HANDLE"); !probe.empty()) {
    SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(probe))));
  }
  line += "}\n";
  FolderLock lock;
  std::string old;
  readFile("calls.jsonl", old);
  writeFile("calls.jsonl", old + line);
}

bool printerExists(const std::string& name) {
  std::string text;
  if (!readFile("printers.txt", text)) return false;
  for (const std::string& line : lines(text))
    if (line == name) return true;
  return false;
}

int wmic() {
  std::string out;
  readFile("wmic.out", out);
  writeOut(out);
  std::string code;
  return readFile("wmic.exit", code) ? std::atoi(code.c_str()) : 0;
}

int listQueue(const std::string& printer) {
  if (!printerExists(printer)) {
    writeErr("Get-PrintJob : The specified printer was not found.\r\n");
    return 1;
  }
  FolderLock lock;
  std::string text;
  readFile("queue.txt", text);
  std::vector<std::string> listed;
  std::string kept;
  for (const std::string& line : lines(text)) {
    std::vector<std::string> job = fields(line);
    if (job.size() != 5 || job[0] != printer) {
      kept += line + "\n";
      continue;
    }
    listed.push_back("{\"Id\":" + job[1] + ",\"JobStatus\":" + jsonText(toAnsi(job[2])) +
                     ",\"DocumentName\":" + jsonText(toAnsi(job[3])) + "}");
    const int left = std::atoi(job[4].c_str());
    if (left < 0) {
      kept += line + "\n";
    } else if (left > 1) {
      kept += job[0] + "\t" + job[1] + "\t" + job[2] + "\t" + job[3] + "\t" + std::to_string(left - 1) + "\n";
    }
  }
  writeFile("queue.txt", kept);
  // ConvertTo-Json writes nothing for no object and a bare object for one.
  if (listed.size() == 1) {
    writeOut(listed[0] + "\r\n");
  } else if (!listed.empty()) {
    std::string array = "[";
    for (size_t i = 0; i < listed.size(); ++i) array += (i ? ",\r\n" : "\r\n") + listed[i];
    writeOut(array + "\r\n]\r\n");
  }
  return 0;
}

int capabilities(const std::string& printer) {
  if (!printerExists(printer)) {
    writeErr("Printer not found\r\n");
    return 1;
  }
  writeOut("{\"name\":" + jsonText(toAnsi(printer)) +
           ",\"defaultPaperSize\":null,\"printerPaperNames\":[\"A4\",\"Letter\"],\"paperSizes\":[9,1],"
           "\"colorSupported\":true,\"duplexSupported\":true,\"driverName\":\"Stand-in Driver\","
           "\"portName\":\"PORTPROMPT:\",\"printProcessor\":\"winprint\",\"deviceId\":" +
           jsonText(toAnsi(printer)) +
           ",\"config\":{\"paperSize\":\"A4\",\"orientation\":1,\"color\":2,\"duplex\":false,\"copies\":1}}\r\n");
  return 0;
}

int powershell(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args.back();
  const std::string printer = env(L"TAVENLY_PRINTER_NAME");
  if (command.find("Get-PrintJob") != std::string::npos) return listQueue(printer);
  if (command.find("Win32_Printer") != std::string::npos) return capabilities(printer);
  if (command.find("Get-Printer") != std::string::npos) {
    std::string out;
    readFile("printers.json", out);
    writeOut(out);
    return 0;
  }
  writeErr("stand-in powershell: unknown command\r\n");
  return 2;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int sumatra(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[1] != "-print-to") return 2;
  const std::string printer = args[2];
  const std::string document = args.back();
  // What SumatraPDF would read: the document must be there, and be a PDF, while it runs.
  std::string content;
  {
    std::ifstream in(std::filesystem::path(fromUtf8(document)), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (content.rfind("%PDF", 0) != 0) return 4;
  std::string behaviour = "print";
  std::string text;
  readFile("behaviour.txt", text);
  for (const std::string& line : lines(text)) {
    std::vector<std::string> rule = fields(line);
    if (rule.size() == 2 && rule[0] == printer) behaviour = rule[1];
  }
  if (behaviour.rfind("exit-", 0) == 0) return std::atoi(behaviour.c_str() + 5);
  if (behaviour == "no-job") return 0;
  FolderLock lock;
  std::string next;
  const int id = readFile("next-id.txt", next) ? std::atoi(next.c_str()) : 10;
  writeFile("next-id.txt", std::to_string(id + 1));
  std::string queue;
  readFile("queue.txt", queue);
  const bool fails = behaviour == "fail-job";
  queue += printer + "\t" + std::to_string(id) + "\t" + (fails ? "Error, Printing" : "Printing") + "\t" +
           baseName(document) + "\t" + (fails ? "-1" : "3") + "\n";
  writeFile("queue.txt", queue);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  if (folder().empty()) {
    writeErr("stand-in: TAVENLY_STANDIN_DIR is not set\r\n");
    return 3;
  }
  record(args);
  const std::string tool = STANDIN_TOOL;
  if (tool == "wmic") return wmic();
  if (tool == "powershell") return powershell(args);
  return sumatra(args);
}
