#include "printing/printer_backend.h"

namespace tavenly {
namespace {

// Answers every request with a clear error until the platform back end is built in.
class UnavailableBackend final : public PrinterBackend {
 public:
  Result<std::vector<PrinterInfo>> getPrintersPlatform() override { return fail("printing is not available"); }
  Result<boost::json::object> getPrinterCapabilitiesPlatform(const std::string&) override {
    return fail("printing is not available");
  }
  Status printPDF(const std::string&, const std::string&, std::string_view, const PrintOptions&) override {
    return fail("printing is not available");
  }
};

}  // namespace

std::unique_ptr<PrinterBackend> makePlatformPrinterBackend(LogSink) { return std::make_unique<UnavailableBackend>(); }

}  // namespace tavenly
