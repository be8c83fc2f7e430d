#include "jobs/print_job_service.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "common/stoppable_sleep.h"
#include "common/text.h"
#include "jobs/base64.h"
#include "jobs/paper_detection.h"

namespace tavenly {
namespace {

bool hasPdfHeader(std::string_view document) { return document.substr(0, 4) == "%PDF"; }

std::string_view viewOf(const boost::json::string& text) { return {text.data(), text.size()}; }

PrintOptions buildOptions(const PrintRequest& request, const std::optional<std::string>& detectedPaper) {
  PrintOptions options;
  options.pageRange = trimSpace(request.Pages.Range);
  options.pageSet = trimSpace(request.Pages.Set);
  options.sidesMode = trimSpace(request.Sides.Mode);
  options.colorMode = trimSpace(request.Color.Mode);
  options.paper = firstNonEmpty({request.Paper.Size, detectedPaper.value_or("")});
  options.scale = trimSpace(request.Layout.Scale);
  options.orientation = trimSpace(request.Layout.Orientation);
  options.trayBin = trimSpace(request.Tray.Bin);
  return options;
}

}  // namespace

RunPlan planRuns(int64_t copies, int64_t intervalMs) {
  const int64_t wanted = copies < 1 ? 1 : copies;
  if (intervalMs <= 0) {
    return RunPlan{1, wanted, std::chrono::milliseconds(0)};
  }
  return RunPlan{wanted, 1, std::chrono::milliseconds(intervalMs)};
}

size_t dataUrlPayloadOffset(std::string_view content) {
  if (content.size() < 5 || content.substr(0, 5) != "data:") {
    return 0;
  }
  const size_t comma = content.find(',');
  return comma == std::string_view::npos ? 0 : comma + 1;
}

PrintJobService::PrintJobService(PrinterBackend& printer, LogSink log, PauseFunction pause)
    : printer_(printer), log_(std::move(log)), pause_(std::move(pause)) {
  if (!pause_) {
    pause_ = [](std::chrono::milliseconds duration, std::stop_token stop) {
      return sleepUnlessStopped(duration, stop);
    };
  }
  if (!log_) {
    log_ = [](const std::string&) {};
  }
}

Result<PrintRequest> PrintJobService::decode(boost::json::value message, NumberMode numbers) const {
  return decodePrintRequest(std::move(message), numbers);
}

JobAnswer PrintJobService::answerEndpointMessage(boost::json::value message, std::stop_token stop) const {
  Result<PrintRequest> request = decode(std::move(message), NumberMode::WholeValue);
  if (!request) {
    log_(fmt::format("Invalid print request: {}", request.error()));
    return {false, "Invalid request format"};
  }
  return print(std::move(*request), std::move(stop));
}

JobAnswer PrintJobService::print(PrintRequest request, std::stop_token stop) const {
  const std::string jobName(trimSpace(request.Job.Name));
  const RunPlan plan = planRuns(request.Job.Copies, request.Job.IntervalMs);
  const int64_t copiesAsked = plan.runs * plan.copiesPerRun;

  // The Base64 text becomes the document in the same buffer: a 20 MB job is never held twice.
  if (!decodeBase64InPlace(request.Content, dataUrlPayloadOffset(viewOf(request.Content)))) {
    log_("Error decoding Base64 content");
    return {false, "Invalid Base64 content"};
  }
  if (!hasPdfHeader(viewOf(request.Content))) {
    log_("Content is not a valid PDF (missing %PDF header)");
    return {false, "Content must be a PDF file"};
  }

  std::optional<std::string> detectedPaper;
  if (trimSpace(request.Paper.Size).empty()) {
    detectedPaper = detectPaperFromPDF(viewOf(request.Content));
    if (detectedPaper) {
      log_(fmt::format("Auto paper size detected: {}", *detectedPaper));
    }
  }

  // Refused before anything prints: a run per copy would otherwise go on for as long as the
  // count says, and the printer would refuse the single run anyway.
  if (const std::optional<int64_t> most = printer_.maxCopies(request.Printer); most && copiesAsked > *most) {
    const std::string message =
        fmt::format("Too many copies: {} asked, the printer allows at most {}", copiesAsked, *most);
    log_(message);
    return {false, message};
  }

  PrintOptions options = buildOptions(request, detectedPaper);
  options.copies = plan.copiesPerRun;

  int64_t copiesPrinted = 0;
  auto failed = [&](int64_t run, const std::string& error) {
    log_(fmt::format("Print error (copy {}): {}", run, error));
    const std::string message = fmt::format("Printed {}/{} copies. Error: {}", copiesPrinted, copiesAsked, error);
    log_(message);
    return JobAnswer{false, message};
  };
  for (int64_t run = 1; run <= plan.runs; ++run) {
    if (stop.stop_requested()) return failed(run, "stopped");
    if (run > 1 && !pause_(plan.pauseBeforeLaterRuns, stop)) return failed(run, "stopped");
    Result<std::unique_ptr<SubmittedJob>> job =
        printer_.submitPDF(request.Printer, jobName, viewOf(request.Content), options);
    if (run == plan.runs) {
      // Nothing of the document is kept while its last job is followed.
      boost::json::string().swap(request.Content);
    }
    if (!job) return failed(run, job.error());
    if (Status done = (*job)->follow(stop); !done) return failed(run, done.error());
    copiesPrinted += plan.copiesPerRun;
  }
  log_("Print success");
  return {true, "Printed successfully"};
}

}  // namespace tavenly
