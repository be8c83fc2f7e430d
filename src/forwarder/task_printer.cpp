#include "forwarder/task_printer.h"

#include <utility>

#include "jobs/print_processor.h"
#include "jobs/print_request.h"

namespace tavenly {

TaskPrinter makeTaskPrinter(PrinterBackend& printer, LogSink log) {
  return [&printer, log = std::move(log)](const boost::json::value& task) -> Result<TaskAnswer> {
    auto request = decodePrintRequest(task, NumberMode::IntegerLiteral);
    if (!request) return fail(request.error());
    const PrintOutcome outcome = PrintRequestProcessor(printer, log).processPrintRequest(*request);
    return TaskAnswer{outcome.error.ok(), outcome.message};
  };
}

}  // namespace tavenly
