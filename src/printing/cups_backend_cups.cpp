#include "printing/cups_backend_cups.h"

#include <cups/cups.h>

#include <utility>

#include "common/text.h"
#include "platform/paths.h"
#include "printing/cups_capabilities_cups.h"
#include "printing/cups_ipp_cups.h"
#include "printing/cups_job_probe_cups.h"
#include "printing/cups_options_cups.h"
#include "printing/print_log_line.h"
#include "printing/temp_pdf_file.h"

namespace tavenly {
namespace {

// Frees a list of job options when it goes out of scope.
class CupsOptionList {
 public:
  explicit CupsOptionList(const std::vector<CupsJobOption>& options) {
    for (const auto& [name, value] : options) count_ = cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
  }
  ~CupsOptionList() { cupsFreeOptions(count_, options_); }
  CupsOptionList(const CupsOptionList&) = delete;
  CupsOptionList& operator=(const CupsOptionList&) = delete;

  int count() const { return count_; }
  cups_option_t* options() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

std::string notFound(const std::string& printer) { return "printer \"" + printer + "\" not found"; }

class CupsPrinterBackend final : public PrinterBackend {
 public:
  CupsPrinterBackend(LogSink log, CupsBackendOptions options) : log_(std::move(log)), options_(std::move(options)) {
    if (options_.tempDir.empty()) options_.tempDir = defaultTempDirectory();
  }

  Result<std::vector<PrinterInfo>> getPrintersPlatform() override {
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail(connection.error());

    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(connection->http(), &dests);
    // No queue at all answers "not found"; only other statuses mean the list is incomplete.
    const ipp_status_t status = cupsLastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
      cupsFreeDests(count, dests);
      return fail("list printers failed: " + lastCupsError());
    }
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < count; ++i) {
      // Instances (lpoptions presets, "queue/instance") are not queues of their own.
      if (dests[i].instance != nullptr) continue;
      printers.push_back({dests[i].name, dests[i].is_default != 0});
    }
    cupsFreeDests(count, dests);
    return printers;
  }

  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string& printer) override {
    const std::string name = std::string(trimSpace(printer));
    if (name.empty()) return fail("printer name is empty");
    if (!isPlausibleQueueName(name)) return fail("get printer capabilities failed: " + notFound(name));
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail("get printer capabilities failed: " + connection.error());
    Result<boost::json::object> caps = cupsPrinterCapabilities(connection->http(), name);
    if (!caps) return fail("get printer capabilities failed: " + caps.error());
    return caps;
  }

  Status printPDF(const std::string& printer, const std::string& jobName, std::string_view document,
                  const PrintOptions& options) override {
    Result<TempPdfFile> file = TempPdfFile::write(options_.tempDir, document);
    if (!file) return fail(file.error());
    const std::string path = pathToUtf8(file->path());
    log(printingLogLine(jobName, path, printer));
    // The file is removed when `file` goes out of scope, after the job has been followed.
    return printFile(printer, path, jobName.empty() ? file->fileName() : jobName, options);
  }

 private:
  void log(const std::string& message) const {
    if (log_) log_(message);
  }

  Status printFile(const std::string& printer, const std::string& path, const std::string& title,
                   const PrintOptions& options) {
    if (printer.empty()) return fail("printer name is empty");
    // Without this check an unknown queue gives libcups' misleading internal error.
    if (!isPlausibleQueueName(printer)) return fail(notFound(printer));
    Result<CupsConnection> connection = CupsConnection::open();
    if (!connection) return fail(connection.error());
    http_t* http = connection->http();

    cups_dest_t* dest = cupsGetNamedDest(http, printer.c_str(), nullptr);
    if (dest == nullptr) {
      const ipp_status_t status = cupsLastError();
      if (status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND)
        return fail(notFound(printer));
      return fail("print failed: " + lastCupsError());
    }
    cupsFreeDests(1, dest);

    const CupsOptionList jobOptions(cupsJobOptions(options));
    const int jobId =
        cupsPrintFile2(http, printer.c_str(), path.c_str(), title.c_str(), jobOptions.count(), jobOptions.options());
    if (jobId <= 0) return fail("submit print job failed: " + lastCupsError());

    Status outcome = waitForCupsJob([&] { return probeCupsJob(http, printer, jobId); }, options_.timing);
    // A job given up on must not print later: a client that retries would get two prints.
    if (!outcome) cupsCancelJob2(http, printer.c_str(), jobId, 0);
    return outcome;
  }

  LogSink log_;
  CupsBackendOptions options_;
};

}  // namespace

std::unique_ptr<PrinterBackend> makeCupsPrinterBackend(LogSink log, CupsBackendOptions options) {
  return std::make_unique<CupsPrinterBackend>(std::move(log), std::move(options));
}

std::unique_ptr<PrinterBackend> makePlatformPrinterBackend(LogSink log) {
  return makeCupsPrinterBackend(std::move(log));
}

}  // namespace tavenly
