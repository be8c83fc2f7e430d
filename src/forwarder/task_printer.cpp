#include "forwarder/task_printer.h"

#include <utility>

#include "jobs/print_request.h"

namespace tavenly {

TaskPrinter makeTaskPrinter(const PrintJobService& jobs) {
  return [&jobs](const boost::json::value& task) -> Result<TaskAnswer> {
    auto request = jobs.decode(task, NumberMode::IntegerLiteral);
    if (!request) return fail(request.error());
    // A print in progress runs to its end, also across a disconnect: no stop token.
    return jobs.print(std::move(*request));
  };
}

}  // namespace tavenly
