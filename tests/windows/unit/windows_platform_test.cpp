// The Windows-only units against the real system calls, under Wine: child processes (quoting,
// what a child inherits), tool output in the ANSI code page, DPAPI, the registry, the
// single-instance lock.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>

#include "platform/machine_id.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/single_instance.h"
#include "printing/cmd_output.h"
#include "settings/autostart.h"
#include "support/temp_dir.h"

namespace tavenly {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::readFile;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The stand-in tools record how they were called; each test gets a folder of its own for that.
class WindowsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(environment("TAVENLY_STANDINS").empty()) << "run through ctest, which names the stand-ins";
    standin_ = fs::path(environment("TAVENLY_STANDINS")) / "SumatraPDF.exe";
    SetEnvironmentVariableW(L"TAVENLY_STANDIN_DIR", temp_.path().wstring().c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"TAVENLY_STANDIN_DIR", nullptr); }

  json::object lastCall() const {
    std::istringstream lines(readFile(temp_.path() / "calls.jsonl").value_or(""));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    return last.empty() ? json::object() : json::parse(last).as_object();
  }

  static std::vector<std::string> argsOf(const json::object& call) {
    std::vector<std::string> args;
    for (const json::value& arg : call.at("args").as_array()) args.emplace_back(arg.as_string());
    return args;
  }

  testing::TempDir temp_;
  fs::path standin_;
};

TEST_F(WindowsChild, EveryArgumentReachesTheChildWholeAndUnchanged) {
  // What CommandLineToArgvW in the child gives back must be exactly what was passed: blanks,
  // quotes, backslashes before quotes and at the end, characters cmd.exe would act on, text
  // outside ASCII.
  const std::vector<std::string> args{"-print-to",
                                      "",
                                      "two words",
                                      "say \"hi\"",
                                      "ends with \\",
                                      "C:\\dir with blank\\",
                                      "back\\\\\"slash",
                                      "%PATH% & del x | y > z ^",
                                      "B\xc3\xbcro \xe6\x89\x93\xe5\x8d\xb0\xe6\x9c\xba",
                                      "\t tab"};
  Result<ProcessOutput> run = runProcess(standin_.string(), args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(argsOf(lastCall()), args);
}

TEST_F(WindowsChild, ChildGetsNullInputItsOwnVariablesAndNoHandleItWasNotGiven) {
  // A handle this process made inheritable (as a library might) must not leak into the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ProcessOptions options;
  options.extraEnvironment = {{"TAVENLY_PRINTER_NAME", "Bob's \"Desk\""},
                              {"TAVENLY_PROBE_HANDLE", std::to_string(reinterpret_cast<uintptr_t>(event))}};
  Result<ProcessOutput> run = runProcess(standin_.string(), {"-print-to", "x", "y"}, options);
  const DWORD signalled = WaitForSingleObject(event, 0);
  CloseHandle(event);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(signalled, static_cast<DWORD>(WAIT_TIMEOUT)) << "the inheritable event reached the child";
  const json::object call = lastCall();
  EXPECT_EQ(call.at("printerVariable"), "Bob's \"Desk\"");
  EXPECT_EQ(call.at("stdin"), FILE_TYPE_CHAR) << "standard input is the null device";
  EXPECT_EQ(environment("TAVENLY_PRINTER_NAME"), "") << "the variable is the child's alone";
}

TEST_F(WindowsChild, ExitCodesAndMissingProgramsAreReported) {
  std::ofstream(temp_.path() / "behaviour.txt") << "x\texit-7\n";
  std::ofstream(temp_.path() / "doc.pdf") << "%PDF-1.4\n";
  Result<ProcessOutput> run = runProcess(standin_.string(), {"-print-to", "x", (temp_.path() / "doc.pdf").string()});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exitCode, 7);
  EXPECT_EQ(exitStatusText(run->exitCode), "exit status 7");

  Result<ProcessOutput> missing = runProcess("no-such-tool-here", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("executable file not found"));
}

TEST(WindowsText, ToolOutputInTheAnsiCodePageBecomesUtf8) {
  // The scripts run Wine with a Western European locale: code page 1252.
  ASSERT_EQ(GetACP(), 1252u);
  EXPECT_EQ(*ansiToUtf8("B\xfcro"), "B\xc3\xbcro");
  EXPECT_EQ(*ansiToUtf8(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(*ansiToUtf8(""), "");
  EXPECT_EQ(*decodeCmdOutput("\xff", ansiToUtf8), "\xc3\xbf");
  EXPECT_EQ(*decodeCmdOutput(std::string("\xff\xfe\x41\x00", 4), ansiToUtf8), "A");
}

TEST(WindowsSecrets, DpapiSealsAndOpensAndRefusesDamage) {
  const std::string plain = "s3cret key \xc3\xa9";
  Result<std::string> sealed = protectSecret({}, plain);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(sealed->starts_with("dpapi:"));
  EXPECT_THAT(*sealed, Not(HasSubstr("s3cret")));
  EXPECT_EQ(*unprotectSecret({}, *sealed), plain);
  EXPECT_EQ(*unprotectSecret({}, "plain from an older file"), "plain from an older file");

  // The last characters carry the blob's signature, which every DPAPI checks (Wine's ignores
  // some header fields, so damage there would go unnoticed under Wine alone).
  std::string damaged = *sealed;
  const size_t last = damaged.find_last_not_of('=');
  damaged[last - 1] = damaged[last - 1] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotectSecret({}, damaged));
  EXPECT_FALSE(unprotectSecret({}, "enc:v1:AAAA")) << "a value sealed on Linux";
}

TEST(WindowsRegistry, MachineGuidIsRead) {
  Result<std::string> guid = readMachineGuid();
  ASSERT_TRUE(guid) << guid.error();
  EXPECT_EQ(guid->size(), 36u) << *guid;
}

std::string runValue() {
  Result<ProcessOutput> query =
      runProcess("reg", {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "TavenlyClient"});
  return query && query->exitCode == 0 ? query->standardOutput : "";
}

TEST(WindowsAutoStart, RunValueHoldsTheQuotedPathAndGoesAway) {
  AutoStartContext context;
  context.executablePath = [] {
    return Result<fs::path>(fs::path(L"C:\\Program Files\\Brenn Tavenly\\brenn-tavenly.exe"));
  };
  setAutoStart(true, context);
  EXPECT_THAT(runValue(), HasSubstr("REG_SZ    \"C:\\Program Files\\Brenn Tavenly\\brenn-tavenly.exe\""));
  setAutoStart(false, context);
  EXPECT_EQ(runValue(), "");
  setAutoStart(false, context);  // nothing to delete: silent
  EXPECT_EQ(runValue(), "");
}

TEST(WindowsSingleInstance, ALaterClaimShowsTheFirstAndTheNameFreesWithTheLock) {
  const std::string name = singleInstanceNameForThisUser(instanceIdForMode("main"),
                                                         "C:\\lock-test-" + std::to_string(GetCurrentProcessId()));
  std::atomic<int> shown{0};
  Result<InstanceClaim> first = claimSingleInstance(name, [&] { shown++; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first->lock, nullptr);

  // A second start (here: the same user, as a second program would be) is told the first
  // showed its window, and gets no lock.
  for (int expected = 1; expected <= 2; ++expected) {
    Result<InstanceClaim> later = claimSingleInstance(name, nullptr);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->lock, nullptr);
    EXPECT_TRUE(later->answered);
    EXPECT_EQ(shown.load(), expected);
  }
  // Another data folder is another program.
  Result<InstanceClaim> other =
      claimSingleInstance(singleInstanceNameForThisUser(instanceIdForMode("main"), "C:\\elsewhere"), nullptr);
  ASSERT_TRUE(other);
  EXPECT_NE(other->lock, nullptr);

  first->lock.reset();
  Result<InstanceClaim> again = claimSingleInstance(name, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->lock, nullptr) << "the name is free once its holder is gone";
}

}  // namespace
}  // namespace tavenly
