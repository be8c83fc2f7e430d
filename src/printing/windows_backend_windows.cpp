/*
 * Prints through SumatraPDF and finds printers through wmic and PowerShell. A submitted document
 * goes to a temporary file, the queue is listed, SumatraPDF is started on the file, and the caller
 * gets a job object that judges the queue on each look. A waiting thread per run reports the
 * program's exit to that object through a shared OutcomeSlot, then deletes the file. Ended runs
 * are joined at the next submission and the rest at destruction, where closing_ tells their
 * threads to stop waiting.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "common/text.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_windows.h"
#include "printing/cmd_output.h"
#include "printing/print_log_line.h"
#include "printing/printer_backend.h"
#include "printing/sumatra.h"
#include "printing/temp_pdf_file.h"
#include "printing/windows_jobs.h"
#include "printing/windows_printer_states.h"
#include "printing/windows_printers.h"

namespace tavenly {
namespace {

const std::vector<std::string> kPowerShellPrefix{"-NoProfile", "-NonInteractive", "-Command"};

// Runs a query tool and returns its decoded standard output; fails with the start error or
// "exit status N" (the output is then not used).
Result<std::string> runQuery(const std::string& program, std::vector<std::string> args,
                             const ProcessOptions& options = {}) {
  Result<ProcessOutput> run = runProcess(program, args, options);
  if (!run) return fail(run.error());
  if (run->exitCode != 0) return fail(exitStatusText(run->exitCode));
  return decodedOrRaw(run->standardOutput, ansiToUtf8);
}

// The whole command travels as the single argument after -Command.
Result<std::string> runPowerShell(const std::string& command, const ProcessOptions& options = {}) {
  std::vector<std::string> args = kPowerShellPrefix;
  args.push_back(command);
  return runQuery("powershell", std::move(args), options);
}

// Hands the printer name over in an environment variable instead of the command text, so quotes or
// a "$" in a name are never parsed as PowerShell.
ProcessOptions withPrinterName(const std::string& printer) {
  ProcessOptions options;
  options.extraEnvironment.emplace_back(kPrinterNameVariable, printer);
  return options;
}

std::optional<std::filesystem::path> executableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A result equal to the buffer size means the path was cut off, so only a shorter one is
    // accepted. Otherwise the buffer doubles, from 260 to 520 to 1040 characters, and the call is
    // repeated.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::vector<PrinterInfo>> getPrintersViaPowerShell() {
  Result<std::string> text = runPowerShell(kPowerShellPrinterListCommand);
  if (!text) return fail(text.error());
  return parsePowerShellPrinters(*text);
}

// Lists a printer's queue; fails for a blank name, a failing run or unreadable output.
Result<std::vector<WindowsPrintJob>> getPrintJobs(const std::string& printer) {
  const std::string name = std::string(trimSpace(printer));
  if (name.empty()) return fail("printer name is empty");
  Result<std::string> text = runPowerShell(printJobsCommand(), withPrinterName(name));
  if (!text) return fail(text.error());
  return parsePrintJobs(*text);
}

// Turns a failed listing into an absent snapshot, which is not the same as an empty one from an
// idle queue: without a snapshot the watch has no old ids to exclude and counts every listed job
// as new.
JobSnapshot getPrintJobIDs(const std::string& printer) {
  Result<std::vector<WindowsPrintJob>> jobs = getPrintJobs(printer);
  if (!jobs) return std::nullopt;
  return jobIdsOf(*jobs);
}

// One SumatraPDF run still going: its waiting thread deletes the document once it exits.
struct SumatraRun {
  std::shared_ptr<ChildProcess> child;
  std::thread waiter;
  std::shared_ptr<std::atomic<bool>> finished;
};

class WindowsPrinterBackend final : public PrinterBackend {
 public:
  explicit WindowsPrinterBackend(LogSink log) : log_(std::move(log)) {}

  // Returns without waiting on a printer: a SumatraPDF still at work is left running, so the
  // job it is handing to the spooler still prints; its document then stays for it to read.
  ~WindowsPrinterBackend() override {
    std::list<SumatraRun> runs;
    {
      // The runs are moved out under the lock and joined after it is released, so runsMu_ is not
      // held during the joins.
      std::lock_guard lock(runsMu_);
      runs.swap(runs_);
    }
    // Must come before the joins: a waiting thread loops until its SumatraPDF exits or this flag
    // is set, so a join without it could last as long as the printing.
    closing_->store(true);
    for (SumatraRun& run : runs) {
      run.child->leaveRunning();
      run.waiter.join();
    }
  }

  Result<std::vector<PrinterInfo>> getPrintersPlatform() override {
    Result<std::string> text = runQuery("wmic", {"printer", "get", "name,default", "/format:csv"});
    if (text) {
      std::vector<PrinterInfo> printers = parseWmicPrinters(*text);
      // An empty list is treated like a failed run, and PowerShell is asked as well before the
      // answer is "no printers".
      if (!printers.empty()) return printers;
    }
    return getPrintersViaPowerShell();
  }

  Result<std::vector<PrinterState>> getPrinterStates() override { return windowsPrinterStates(); }

  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string& printer) override {
    const std::string name = std::string(trimSpace(printer));
    if (name.empty()) return fail("printer name is empty");
    Result<std::string> text = runPowerShell(capabilitiesCommand(), withPrinterName(name));
    if (!text) return fail("get printer capabilities failed: " + text.error());
    return parseCapabilities(*text);
  }

  Result<std::unique_ptr<SubmittedJob>> submitPDF(const std::string& printer, const std::string& jobName,
                                                  std::string_view document, const PrintOptions& options) override {
    Result<TempPdfFile> file = TempPdfFile::write(defaultTempDirectory(), document);
    if (!file) return fail(file.error());
    log(printingLogLine(jobName, pathToUtf8(file->path()), printer));
    // Ownership of the file moves along. If the start fails, the parameter's destructor deletes
    // the document.
    return startSumatra(printer, std::move(*file), options);
  }

 private:
  // A SumatraPDF run whose job is followed in the printer's queue.
  class SumatraJob final : public SubmittedJob {
   public:
    // The watch keeps a reference to the slot, while the waiting thread shares ownership of it.
    // Either side may therefore end first: a job object dropped early leaves the thread a valid
    // slot to write to.
    SumatraJob(const std::string& printer, JobSnapshot snapshot, std::shared_ptr<OutcomeSlot> outcome, std::string hint)
        : outcome_(std::move(outcome)), watch_(printer, std::move(snapshot), *outcome_, contextFor(std::move(hint))) {}

    JobLook look() override { return watch_.look(); }

   private:
    static WindowsWaitContext contextFor(std::string hint) {
      WindowsWaitContext context;
      context.listJobs = getPrintJobs;
      context.documentHint = std::move(hint);
      // The claims are shared by the whole process, so runs from separate back ends also avoid
      // each other's jobs. The timing keeps its defaults.
      context.claims = &processJobClaims();
      return context;
    }

    std::shared_ptr<OutcomeSlot> outcome_;  // before the watch, which refers to it
    WindowsJobWatch watch_;
  };

  void log(const std::string& message) const {
    if (log_) log_(message);
  }

  Result<std::unique_ptr<SubmittedJob>> startSumatra(const std::string& printer, TempPdfFile file,
                                                     const PrintOptions& options) {
    reapFinishedRuns();
    Result<std::filesystem::path> sumatra = findSumatraPDF({processEnv, executableDirectory(), fileExists});
    if (!sumatra) return fail(sumatra.error());
    const std::vector<std::string> args =
        sumatraArguments(printer, sumatraPrintSettings(options), pathToUtf8(file.path()));
    // The queue must be listed before SumatraPDF starts. A listing taken afterwards could already
    // hold this run's job, which would then count as old and never be followed.
    JobSnapshot snapshot = getPrintJobIDs(printer);

    Result<std::unique_ptr<ChildProcess>> started = startProcess(pathToUtf8(*sumatra), args);
    if (!started) return fail("sumatra print failed to start: " + started.error());

    // The name is read before release() empties the path. The watch looks for it, such as
    // "tavenly-123.pdf", in the DocumentName of the queued jobs.
    const std::string documentHint = file.fileName();
    auto outcome = std::make_shared<OutcomeSlot>();
    // From here the waiting thread is in charge of deleting the document, so the returned job can
    // be destroyed while SumatraPDF is still reading.
    startWaiter(std::shared_ptr<ChildProcess>(std::move(*started)), outcome, file.release());
    return std::unique_ptr<SubmittedJob>(
        std::make_unique<SumatraJob>(printer, std::move(snapshot), std::move(outcome), documentHint));
  }

  // The document is deleted when SumatraPDF exits, also when the run stopped waiting earlier:
  // until then SumatraPDF may still be reading it.
  void startWaiter(std::shared_ptr<ChildProcess> child, std::shared_ptr<OutcomeSlot> outcome,
                   std::filesystem::path document) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The thread captures shared pointers and its own copy of the path, not `this`, so it touches
    // no member of the back end and needs no lock.
    std::thread waiter([child, outcome, finished, closing = closing_, document = std::move(document)] {
      // The value has three states: an error when waiting failed, an empty optional while the
      // program runs, and an exit code once it has ended. It starts as "still running" so that the
      // loop is entered.
      Result<std::optional<int>> code = std::optional<int>();
      // Looks up now and then so that the program's exit never waits for SumatraPDF.
      while (code && !*code && !closing->load()) code = child->waitFor(kWaiterLookStep);
      // Reached without an exit code only when the back end is closing. Returning here skips the
      // deletion below, because SumatraPDF may still need the document.
      if (code && !*code) {
        outcome->put(fail("the program is closing; the job is left to SumatraPDF"));
        finished->store(true);
        return;
      }
      if (!code) {
        outcome->put(fail(code.error()));
      } else if (**code != 0) {
        outcome->put(fail(exitStatusText(**code)));
      } else {
        outcome->put({});
      }
      std::error_code ignored;
      std::filesystem::remove(document, ignored);
      // Set as the last step, so a join by reapFinishedRuns has next to nothing left to wait for.
      finished->store(true);
    });
    std::lock_guard lock(runsMu_);
    runs_.push_back({std::move(child), std::move(waiter), std::move(finished)});
  }

  void reapFinishedRuns() {
    std::list<SumatraRun> done;
    {
      std::lock_guard lock(runsMu_);
      for (auto it = runs_.begin(); it != runs_.end();) {
        // The successor is taken first because splice moves the node into `done`; advancing `it`
        // afterwards would walk through that list instead of runs_.
        auto next = std::next(it);
        if (it->finished->load()) done.splice(done.end(), runs_, it);
        it = next;
      }
    }
    // Each thread must be joined before its SumatraRun is destroyed, since destroying a joinable
    // std::thread terminates the program.
    for (SumatraRun& run : done) run.waiter.join();
  }

  // Also roughly the longest that a waiting thread takes to notice closing_, and so what the
  // destructor may wait for it.
  static constexpr std::chrono::milliseconds kWaiterLookStep{200};

  LogSink log_;
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex runsMu_;  // guards runs_
  std::list<SumatraRun> runs_;
};

}  // namespace

std::unique_ptr<PrinterBackend> makePlatformPrinterBackend(LogSink log) {
  return std::make_unique<WindowsPrinterBackend>(std::move(log));
}

}  // namespace tavenly
