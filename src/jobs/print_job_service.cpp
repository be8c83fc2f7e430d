#include "jobs/print_job_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "common/text.h"
#include "jobs/base64.h"
#include "jobs/paper_detection.h"
#include "net/runtime.h"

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

RecentJobStart recordEntry(const PrintRequest& request, std::string source) {
  RecentJobStart entry;
  entry.source = std::move(source);
  entry.printer = request.Printer;
  entry.name = std::string(trimSpace(request.Job.Name));
  entry.copies = request.Job.Copies < 1 ? 1 : request.Job.Copies;
  const std::pair<const char*, const std::string*> given[] = {
      {"pages.range", &request.Pages.Range},   {"pages.set", &request.Pages.Set},
      {"layout.scale", &request.Layout.Scale}, {"layout.orientation", &request.Layout.Orientation},
      {"color.mode", &request.Color.Mode},     {"sides.mode", &request.Sides.Mode},
      {"paper.size", &request.Paper.Size},     {"tray.bin", &request.Tray.Bin},
  };
  for (const auto& [name, value] : given) {
    if (!isBlank(*value)) entry.options.emplace_back(name, *value);
  }
  if (request.Job.IntervalMs > 0) entry.options.emplace_back("job.intervalMs", std::to_string(request.Job.IntervalMs));
  return entry;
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

// One request on its way through the runs: each step that may block runs on a worker, each wait
// is a timer on the job's strand, and a stop cancels the timer at once. Steps follow one
// another, never overlap, so the fields need no lock.
class JobRun : public std::enable_shared_from_this<JobRun> {
 public:
  JobRun(const PrintJobService& service, PrintRequest request, std::stop_token stop, JobDone done, std::string source)
      : service_(service),
        source_(std::move(source)),
        request_(std::move(request)),
        stop_(std::move(stop)),
        done_(std::move(done)),
        strand_(boost::asio::make_strand(service.scheduling_.executor)),
        timer_(strand_) {}

  void begin() {
    if (service_.record_ != nullptr) recordId_ = service_.record_->begin(recordEntry(request_, source_));
    // Told on the requesting thread; the timer belongs to the strand.
    stopWatch_.emplace(stop_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) boost::asio::post(self->strand_, [self] { self->timer_.cancel(); });
    });
    onWorker([self = shared_from_this()] { self->prepare(); });
  }

 private:
  using Step = void (JobRun::*)();

  void onWorker(std::function<void()> step) { service_.scheduling_.workers->post(std::move(step)); }
  void onStrand(Step step) {
    boost::asio::post(strand_, [self = shared_from_this(), step] { ((*self).*step)(); });
  }

  // Waits `duration` on the strand, then runs `step`, unless a stop comes first: then ends the
  // job with `stopped` as the run's error.
  void waitThen(std::chrono::milliseconds duration, Step step, const char* stopped) {
    if (stop_.stop_requested()) return failed(stopped);
    timer_.expires_after(duration);
    timer_.async_wait(
        boost::asio::bind_executor(strand_, [self = shared_from_this(), step, stopped](boost::system::error_code) {
          if (self->stop_.stop_requested()) return self->failed(stopped);
          ((*self).*step)();
        }));
  }

  void prepare() {
    const LogSink& log = service_.log_;
    plan_ = planRuns(request_.Job.Copies, request_.Job.IntervalMs);
    copiesAsked_ = plan_.runs * plan_.copiesPerRun;
    jobName_ = std::string(trimSpace(request_.Job.Name));

    if (request_.Job.IntervalMs > kMaxIntervalMs) {
      const std::string message =
          fmt::format("Interval too long: {} ms asked, at most {} ms", request_.Job.IntervalMs, kMaxIntervalMs);
      log(message);
      return finish({false, message});
    }
    // The Base64 text becomes the document in the same buffer: a 20 MB job is never held twice.
    if (!decodeBase64InPlace(request_.Content, dataUrlPayloadOffset(viewOf(request_.Content)))) {
      log("Error decoding Base64 content");
      return finish({false, "Invalid Base64 content"});
    }
    if (!hasPdfHeader(viewOf(request_.Content))) {
      log("Content is not a valid PDF (missing %PDF header)");
      return finish({false, "Content must be a PDF file"});
    }
    if (service_.record_ != nullptr) {
      if (const std::optional<int64_t> pages = countPdfPages(viewOf(request_.Content))) {
        service_.record_->setPages(recordId_, *pages);
      }
    }

    std::optional<std::string> detectedPaper;
    if (trimSpace(request_.Paper.Size).empty()) {
      detectedPaper = detectPaperFromPDF(viewOf(request_.Content));
      if (detectedPaper) log(fmt::format("Auto paper size detected: {}", *detectedPaper));
    }

    // Refused before anything prints: a run per copy would otherwise go on for as long as the
    // count says, and the printer would refuse the single run anyway.
    if (const std::optional<int64_t> most = service_.printer_.maxCopies(request_.Printer);
        most && copiesAsked_ > *most) {
      const std::string message =
          fmt::format("Too many copies: {} asked, the printer allows at most {}", copiesAsked_, *most);
      log(message);
      return finish({false, message});
    }

    options_ = buildOptions(request_, detectedPaper);
    options_.copies = plan_.copiesPerRun;
    onStrand(&JobRun::nextRun);
  }

  // On the strand: the pause before every run but the first, then the run's submission.
  void nextRun() {
    ++run_;
    if (stop_.stop_requested()) return failed("stopped");
    if (run_ == 1) return onWorker([self = shared_from_this()] { self->submit(); });
    std::chrono::milliseconds pause = plan_.pauseBeforeLaterRuns;
    if (service_.scheduling_.pauseLength) pause = service_.scheduling_.pauseLength(pause);
    // A pause of minutes would otherwise look like a job that hangs.
    service_.log_(fmt::format("Printed {}/{} copies; next copy in {} ms", copiesPrinted_, copiesAsked_,
                              plan_.pauseBeforeLaterRuns.count()));
    waitThen(pause, &JobRun::submitOnWorker, "stopped");
  }

  void submitOnWorker() {
    onWorker([self = shared_from_this()] { self->submit(); });
  }

  void submit() {
    Result<std::unique_ptr<SubmittedJob>> job =
        service_.printer_.submitPDF(request_.Printer, jobName_, viewOf(request_.Content), options_);
    if (run_ == plan_.runs) {
      // Nothing of the document is kept while its last job is followed.
      boost::json::string().swap(request_.Content);
    }
    if (!job) return failed(job.error());
    job_ = std::move(*job);
    look();
  }

  // On a worker: one look at the submitted job.
  void look() {
    JobLook seen = job_->look();
    if (!seen.verdict) {
      nextLook_ = seen.nextLook;
      return onStrand(&JobRun::waitForNextLook);
    }
    job_.reset();
    if (!*seen.verdict) return failed(seen.verdict->error());
    copiesPrinted_ += plan_.copiesPerRun;
    if (run_ < plan_.runs) return onStrand(&JobRun::nextRun);
    service_.log_("Print success");
    finish({true, "Printed successfully"});
  }

  void waitForNextLook() { waitThen(nextLook_, &JobRun::lookOnWorker, "stopped while following the job"); }

  void lookOnWorker() {
    onWorker([self = shared_from_this()] { self->look(); });
  }

  void failed(const std::string& error) {
    // A job still followed is left to the print system: a stop is no verdict on it.
    job_.reset();
    service_.log_(fmt::format("Print error (copy {}): {}", std::max<int64_t>(run_, 1), error));
    const std::string message = fmt::format("Printed {}/{} copies. Error: {}", copiesPrinted_, copiesAsked_, error);
    service_.log_(message);
    finish({false, message});
  }

  void finish(JobAnswer answer) {
    boost::json::string().swap(request_.Content);
    if (service_.record_ != nullptr) service_.record_->end(recordId_, answer.success, answer.message);
    JobDone done = std::move(done_);
    if (done) done(std::move(answer));
  }

  const PrintJobService& service_;
  std::string source_;
  uint64_t recordId_ = 0;
  PrintRequest request_;
  std::stop_token stop_;
  JobDone done_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;
  std::optional<std::stop_callback<std::function<void()>>> stopWatch_;

  RunPlan plan_;
  int64_t copiesAsked_ = 1;
  int64_t copiesPrinted_ = 0;
  int64_t run_ = 0;  // the run under way, 1 for the first
  std::string jobName_;
  PrintOptions options_;
  std::unique_ptr<SubmittedJob> job_;
  std::chrono::milliseconds nextLook_{0};
};

// The runtime of a service that was handed none: one timer thread and a few workers.
struct PrintJobService::OwnRuntime {
  Runtime runtime{RuntimeOptions{1, 1, 8, std::chrono::seconds(10)}};
};

PrintJobService::PrintJobService(PrinterBackend& printer, LogSink log, JobScheduling scheduling, RecentJobs* record)
    : printer_(printer), log_(std::move(log)), scheduling_(std::move(scheduling)), record_(record) {
  if (!scheduling_.executor) {
    own_ = std::make_unique<OwnRuntime>();
    scheduling_.executor = own_->runtime.executor();
    scheduling_.workers = &own_->runtime.jobPool();
  }
  if (!log_) {
    log_ = [](const std::string&) {};
  }
}

PrintJobService::~PrintJobService() = default;

Result<PrintRequest> PrintJobService::decode(boost::json::value message, NumberMode numbers) const {
  return decodePrintRequest(std::move(message), numbers);
}

void PrintJobService::answerEndpointMessage(boost::json::value message, std::stop_token stop, JobDone done,
                                            std::string source) const {
  // Decoding a large message is work: it runs on a worker like the rest of the job.
  scheduling_.workers->post(
      [this, message = std::move(message), stop, done = std::move(done), source = std::move(source)]() mutable {
        Result<PrintRequest> request = decode(std::move(message), NumberMode::WholeValue);
        if (!request) {
          log_(fmt::format("Invalid print request: {}", request.error()));
          recordRefused(std::move(source), "Invalid request format");
          return done({false, "Invalid request format"});
        }
        start(std::move(*request), std::move(stop), std::move(done), std::move(source));
      });
}

void PrintJobService::recordRefused(std::string source, std::string_view why) const {
  if (record_ != nullptr) record_->refused(std::move(source), why);
}

void PrintJobService::start(PrintRequest request, std::stop_token stop, JobDone done, std::string source) const {
  std::make_shared<JobRun>(*this, std::move(request), std::move(stop), std::move(done), std::move(source))->begin();
}

JobAnswer PrintJobService::print(PrintRequest request, std::stop_token stop, std::string source) const {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<JobAnswer> answer;
  start(
      std::move(request), std::move(stop),
      [&](JobAnswer result) {
        std::lock_guard lock(mutex);
        answer = std::move(result);
        answered.notify_all();
      },
      std::move(source));
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return answer.has_value(); });
  return std::move(*answer);
}

}  // namespace tavenly
