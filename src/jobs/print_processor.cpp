/*
 * Carries one print request from Base64 text to finished runs on the calling thread.
 * processPrintRequest plans the runs, decodes and checks the document, settles the paper, then
 * hands the same bytes and options to the printer back end once per run. The document checks come
 * before the first run, so a request they refuse prints nothing. endpointResponse reduces the
 * outcome to a status and a message.
 */
#include "jobs/print_processor.h"

#include <fmt/format.h>

#include <optional>
#include <thread>
#include <utility>

#include "common/log_text.h"
#include "common/text.h"
#include "jobs/base64.h"
#include "jobs/paper_detection.h"

namespace tavenly {
namespace {

// substr clamps its length, so a document under four bytes just compares unequal. The match is at
// byte 0: even one leading space makes it fail.
bool hasPdfHeader(std::string_view document) { return document.substr(0, 4) == "%PDF"; }

// Leaves the copy count alone, because that depends on the run plan; processPrintRequest sets it
// afterwards.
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

Response endpointResponse(const PrintOutcome& outcome) {
  return Response{outcome.error.ok() ? "success" : "error", outcome.message};
}

RunPlan planRuns(int64_t copies, int64_t intervalMs) {
  // One of the two counts is always 1, so their product is the wanted total and cannot overflow:
  // (3, 0) gives one run of 3 copies, (3, 500) gives 3 runs of one copy with 500 ms before the
  // second and third.
  const int64_t wanted = copies < 1 ? 1 : copies;
  if (intervalMs <= 0) {
    return RunPlan{1, wanted, std::chrono::milliseconds(0)};
  }
  return RunPlan{wanted, 1, std::chrono::milliseconds(intervalMs)};
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view unwrapDataUrl(std::string_view content) {
  if (content.size() < 5 || content.substr(0, 5) != "data:") {
    return content;
  }
  const size_t comma = content.find(',');
  return comma == std::string_view::npos ? content : content.substr(comma + 1);
}

PrintRequestProcessor::PrintRequestProcessor(PrinterBackend& printer, LogSink log, PauseFunction pause)
    : printer_(printer), log_(std::move(log)), pause_(std::move(pause)) {
  // Empty callbacks are replaced here because calling an empty std::function throws; the request
  // path then calls both without a check.
  if (!pause_) {
    pause_ = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  }
  if (!log_) {
    log_ = [](const std::string&) {};
  }
}

PrintOutcome PrintRequestProcessor::processPrintRequest(const PrintRequest& request) const {
  const std::string jobName(trimSpace(request.Job.Name));
  const RunPlan plan = planRuns(request.Job.Copies, request.Job.IntervalMs);
  const int64_t copiesAsked = plan.runs * plan.copiesPerRun;

  Result<std::string> document = decodeBase64Strict(unwrapDataUrl(request.Content));
  if (!document) {
    log_("Error decoding Base64 content");
    return PrintOutcome{"Invalid Base64 content", fail("invalid base64 content")};
  }
  if (!hasPdfHeader(*document)) {
    log_("Content is not a valid PDF (missing %PDF header)");
    return PrintOutcome{"Content must be a PDF file", fail("invalid pdf")};
  }

  std::optional<std::string> detectedPaper;
  if (trimSpace(request.Paper.Size).empty()) {
    detectedPaper = detectPaperFromPDF(*document);
    if (detectedPaper) {
      log_(fmt::format("Auto paper size detected: {}", *detectedPaper));
    }
  }
  PrintOptions options = buildOptions(request, detectedPaper);
  options.copies = plan.copiesPerRun;

  int64_t copiesPrinted = 0;
  for (int64_t run = 1; run <= plan.runs; ++run) {
    if (run > 1) {
      pause_(plan.pauseBeforeLaterRuns);
    }
    Status printed = printer_.printPDF(request.Printer, jobName, *document, options);
    if (!printed) {
      // The log lines get the escaped text, while the client's message carries the back end's
      // error as it came. If run 2 of 3 single-copy runs fails, that message begins "Printed 1/3
      // copies".
      log_(fmt::format("Print error (copy {}): {}", run, escapeForLog(printed.error())));
      const std::string message =
          fmt::format("Printed {}/{} copies. Error: {}", copiesPrinted, copiesAsked, printed.error());
      log_(escapeForLog(message));
      return PrintOutcome{message, fail("print failed")};
    }
    copiesPrinted += plan.copiesPerRun;
  }
  log_("Print success");
  return PrintOutcome{"Printed successfully", {}};
}

}  // namespace tavenly
