#include "forwarder/task_printer.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/runtime.h"
#include "support/base64_encode.h"
#include "support/pdf_fixture.h"

namespace tavenly {
namespace {

namespace json = boost::json;

// Notes where the document it is handed lives; its jobs end well at once.
class WhereItLandsPrinter final : public PrinterBackend {
 public:
  Result<std::vector<PrinterInfo>> getPrintersPlatform() override { return std::vector<PrinterInfo>{{"Office", true}}; }
  Result<json::object> getPrinterCapabilitiesPlatform(const std::string&) override { return json::object{}; }
  Result<std::unique_ptr<SubmittedJob>> submitPDF(const std::string&, const std::string&, std::string_view document,
                                                  const PrintOptions&) override {
    std::lock_guard lock(mu);
    landed.push_back(document.data());
    return std::unique_ptr<SubmittedJob>(std::make_unique<DoneJob>());
  }

  std::mutex mu;
  std::vector<const char*> landed;

 private:
  struct DoneJob final : SubmittedJob {
    JobLook look() override { return {Status(), {}}; }
  };
};

// A print task may carry up to 8 MiB of Base64: from the parsed message to the printer it must
// travel as the one buffer it was parsed into (decoded in place), never as a second copy.
TEST(TaskPrinter, TheTasksDocumentReachesThePrinterInTheBufferItArrivedIn) {
  Runtime runtime;
  WhereItLandsPrinter printer;
  PrintJobService jobs(
      printer, [](const std::string&) {}, JobScheduling{runtime.executor(), &runtime.jobPool(), {}});
  const TaskPrinter printTask = makeTaskPrinter(jobs);

  const std::string document = testing::samplePdf("forwarded", 3);
  json::object task{
      {"cmd", "print_task"}, {"task_id", "t-1"}, {"printer", "Office"}, {"content", testing::encodeBase64(document)}};
  const char* arrived = task.at("content").as_string().data();

  auto answer = printTask(json::value(std::move(task)), {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->success) << answer->message;
  std::lock_guard lock(printer.mu);
  ASSERT_EQ(printer.landed.size(), 1u);
  EXPECT_EQ(static_cast<const void*>(printer.landed.front()), static_cast<const void*>(arrived))
      << "the document was copied on its way to the printer";
}

}  // namespace
}  // namespace tavenly
