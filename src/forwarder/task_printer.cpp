#include "forwarder/task_printer.h"

#include <utility>

#include "jobs/print_request.h"

namespace tavenly {

TaskPrinter makeTaskPrinter(const PrintJobService& jobs) {
  return [&jobs](boost::json::value task, std::stop_token stop) -> Result<TaskAnswer> {
    auto request = jobs.decode(std::move(task), NumberMode::IntegerLiteral);
    if (!request) {
      jobs.recordRefused(std::string(kCloudSource), "Invalid print task: " + request.error());
      return fail(request.error());
    }
    // Printed on the forwarder's run thread, which has nothing else to do meanwhile; a stop of
    // the forwarder ends the pauses and the following at once.
    return jobs.print(std::move(*request), std::move(stop), std::string(kCloudSource));
  };
}

}  // namespace tavenly
