/*
 * Implements the printer back end on libcups: listing queues, reading their properties and
 * submitting PDF documents. Each operation checks its input, opens its own CupsConnection and
 * closes it on return. submitPDF is the exception: it creates the job, streams the document, then
 * moves the connection into a CupsSubmittedJob, whose look() probes the job until there is a
 * verdict. libcups keeps its last error as shared state, so error text has to be picked up before
 * the next CUPS call replaces it.
 */
#include "printing/cups_backend_cups.h"

#include <cups/cups.h>

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "printing/cups_capabilities_cups.h"
#include "printing/cups_ipp_cups.h"
#include "printing/cups_job_probe_cups.h"
#include "printing/cups_options_cups.h"
#include "printing/cups_printer_states_cups.h"
#include "printing/print_log_line.h"

namespace tavenly {
namespace {

// Frees a list of job options when it goes out of scope.
class CupsOptionList {
 public:
  explicit CupsOptionList(const std::vector<CupsJobOption>& options) {
    // cupsAddOption may move the array and returns the new count, so both are fed back in on each
    // round. A name given twice keeps the later value.
    for (const auto& [name, value] : options) count_ = cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
  }
  ~CupsOptionList() { cupsFreeOptions(count_, options_); }
  // A copy would free the same array twice.
  CupsOptionList(const CupsOptionList&) = delete;
  CupsOptionList& operator=(const CupsOptionList&) = delete;

  int count() const { return count_; }
  cups_option_t* options() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

std::string notFound(const std::string& printer) { return "printer \"" + printer + "\" not found"; }

// Frees a destination and its detailed information when they go out of scope.
struct CupsDestination {
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  CupsDestination() = default;
  CupsDestination(const CupsDestination&) = delete;
  CupsDestination& operator=(const CupsDestination&) = delete;
  ~CupsDestination() {
    if (info != nullptr) cupsFreeDestInfo(info);
    // cupsGetNamedDest hands out a single destination, which is released as an array of one.
    if (dest != nullptr) cupsFreeDests(1, dest);
  }
};

// A job the scheduler has accepted, followed by its own id on the connection that made it.
class CupsSubmittedJob final : public SubmittedJob {
 public:
  // Takes over the connection, so the job can still be probed and cancelled after submitPDF has
  // returned.
  CupsSubmittedJob(CupsConnection connection, std::string printer, int jobId, const WaitTiming& timing)
      : connection_(std::move(connection)), printer_(std::move(printer)), jobId_(jobId), watch_(timing) {}

  JobLook look() override {
    http_t* http = connection_.http();
    // One call makes one probe and lets the watch judge it; the pace of the calls is up to the
    // caller.
    JobLook seen = watch_.next(probeCupsJob(http, printer_, jobId_));
    // A job given up on must not print later: a client that retries would get two prints. A
    // stop is no verdict on the job, which stays with the print system.
    if (seen.verdict && !*seen.verdict) cupsCancelJob2(http, printer_.c_str(), jobId_, 0);
    return seen;
  }

 private:
  CupsConnection connection_;
  std::string printer_;
  int jobId_;
  CupsJobWatch watch_;
};

class CupsPrinterBackend final : public PrinterBackend {
 public:
  // The log sink may be empty; log() then does nothing.
  CupsPrinterBackend(LogSink log, CupsBackendOptions options) : log_(std::move(log)), options_(std::move(options)) {}

  Result<std::vector<PrinterInfo>> getPrintersPlatform() override {
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail(connection.error());

    cups_dest_t* dests = nullptr;
    // The count alone cannot tell an empty system from a failed query, hence the look at the
    // status below.
    const int count = cupsGetDests2(connection->http(), &dests);
    // No queue at all answers "not found"; only other statuses mean the list is incomplete.
    const ipp_status_t status = cupsLastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
      // Goes before nothing that reads the list; with a count of zero there are no entries to
      // copy.
      cupsFreeDests(count, dests);
      return fail("list printers failed: " + lastCupsError());
    }
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < count; ++i) {
      // Instances (lpoptions presets, "queue/instance") are not queues of their own.
      if (dests[i].instance != nullptr) continue;
      printers.push_back({dests[i].name, dests[i].is_default != 0});
    }
    // The names were copied into `printers` above, so the list can be released here.
    cupsFreeDests(count, dests);
    return printers;
  }

  // Trims the name first, so " Office " finds the queue "Office". Failures after the empty-name
  // check share one prefix, which lets a caller see which operation failed.
  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string& printer) override {
    const std::string name = std::string(trimSpace(printer));
    if (name.empty()) return fail("printer name is empty");
    // Refused before connecting, with the same wording an unknown queue gets.
    if (!isPlausibleQueueName(name)) return fail("get printer capabilities failed: " + notFound(name));
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail("get printer capabilities failed: " + connection.error());
    Result<boost::json::object> caps = cupsPrinterCapabilities(connection->http(), name);
    if (!caps) return fail("get printer capabilities failed: " + caps.error());
    return caps;
  }

  Result<std::vector<PrinterState>> getPrinterStates() override {
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail(connection.error());
    return cupsPrinterStates(connection->http());
  }

  // Gives the upper end of the queue's supported copies range: 1-99 gives 99. An empty result
  // means the limit is unknown, whether the name is implausible, the scheduler cannot be reached,
  // the query fails or the attribute is missing, so it must not be read as a limit of zero.
  std::optional<int64_t> maxCopies(const std::string& printer) override {
    if (!isPlausibleQueueName(printer)) return std::nullopt;
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return std::nullopt;
    Result<IppMessage> attributes = getPrinterAttributes(connection->http(), printer, {"copies-supported"});
    if (!attributes) return std::nullopt;
    // Asking for the range type leaves an attribute of another type unfound, so ippGetRange gets a
    // real range.
    ipp_attribute_t* supported = ippFindAttribute(attributes->get(), "copies-supported", IPP_TAG_RANGE);
    if (supported == nullptr) return std::nullopt;
    int upper = 0;
    // The lower bound is the return value and is not needed; the upper one comes back through the
    // pointer.
    ippGetRange(supported, 0, &upper);
    if (upper < 1) return std::nullopt;
    return upper;
  }

  // Works in a fixed order: check the name, connect, look up the destination and its details,
  // create the job, send the document. Up to the creation of the job a failure can simply return;
  // after it the scheduler holds a job that has to be cancelled. Success means the document was
  // accepted, not that it was printed; the returned object follows the rest.
  Result<std::unique_ptr<SubmittedJob>> submitPDF(const std::string& printer, const std::string& jobName,
                                                  std::string_view document, const PrintOptions& options) override {
    // Logged ahead of the checks, so a refused request leaves a line too.
    log(printingLogLine(jobName, documentSizeText(document.size()), printer));
    // The plausibility check refuses an empty name as well, but would report it as printer "" not
    // found.
    if (printer.empty()) return fail("printer name is empty");
    // Without this check an unknown queue gives libcups' misleading internal error.
    if (!isPlausibleQueueName(printer)) return fail(notFound(printer));
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail(connection.error());
    http_t* http = connection->http();

    CupsDestination destination;
    // The null instance asks for the queue itself, in line with getPrintersPlatform, which leaves
    // instances out.
    destination.dest = cupsGetNamedDest(http, printer.c_str(), nullptr);
    if (destination.dest == nullptr) {
      const ipp_status_t status = cupsLastError();
      // No destination together with a success status means that the lookup worked and the queue
      // does not exist. Other statuses are real failures and keep their own text.
      if (status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND)
        return fail(notFound(printer));
      return fail("print failed: " + lastCupsError());
    }
    destination.info = cupsCopyDestInfo(http, destination.dest);
    if (destination.info == nullptr) return fail("print failed: " + lastCupsError());

    // The document goes to the scheduler straight from memory: no temporary copy on disk.
    const std::string title = jobName.empty() ? "tavenly.pdf" : jobName;
    const CupsOptionList jobOptions(cupsJobOptions(options));
    int jobId = 0;
    // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are successes, among them the one that says
    // some options were ignored or substituted; a comparison with plain OK would refuse those
    // jobs.
    if (cupsCreateDestJob(http, destination.dest, destination.info, &jobId, title.c_str(), jobOptions.count(),
                          jobOptions.options()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      return fail("submit print job failed: " + lastCupsError());
    }
    Status sent = sendDocument(http, destination, jobId, title, document);
    if (!sent) {
      // The job exists by now and would stay in the queue without a complete document. `sent`
      // already holds its error text, so this call cannot overwrite it.
      cupsCancelJob2(http, printer.c_str(), jobId, 0);
      return fail(sent.error());
    }
    // The job gets the connection itself; the moved-from one holds null and closes nothing when
    // this method returns.
    return std::unique_ptr<SubmittedJob>(
        std::make_unique<CupsSubmittedJob>(std::move(*connection), printer, jobId, options_.timing));
  }

 private:
  void log(const std::string& message) const {
    if (log_) log_(message);
  }

  static Status sendDocument(http_t* http, const CupsDestination& destination, int jobId, const std::string& title,
                             std::string_view document) {
    // The closing 1 marks this as the job's last document, so the scheduler waits for no more.
    // HTTP_STATUS_CONTINUE means it is ready to take data.
    if (cupsStartDestDocument(http, destination.dest, destination.info, jobId, title.c_str(), CUPS_FORMAT_PDF, 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE) {
      return fail("submit print job failed: " + lastCupsError());
    }
    constexpr size_t kPiece = 1024 * 1024;
    // A document of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB; std::min keeps the last piece
    // inside the view.
    for (size_t at = 0; at < document.size(); at += kPiece) {
      const size_t length = std::min(kPiece, document.size() - at);
      if (cupsWriteRequestData(http, document.data() + at, length) != HTTP_STATUS_CONTINUE) {
        (void)cupsFinishDestDocument(http, destination.dest, destination.info);
        return fail("submit print job failed: " + lastCupsError());
      }
    }
    // The scheduler's answer to the upload is read here, so written data alone does not yet count
    // as an accepted document.
    if (cupsFinishDestDocument(http, destination.dest, destination.info) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      return fail("submit print job failed: " + lastCupsError());
    }
    return {};
  }

  LogSink log_;
  CupsBackendOptions options_;
};

}  // namespace

std::unique_ptr<PrinterBackend> makeCupsPrinterBackend(LogSink log, CupsBackendOptions options) {
  return std::make_unique<CupsPrinterBackend>(std::move(log), std::move(options));
}

// Uses the default options, and with them the default wait timing.
std::unique_ptr<PrinterBackend> makePlatformPrinterBackend(LogSink log) {
  return makeCupsPrinterBackend(std::move(log));
}

}  // namespace tavenly
