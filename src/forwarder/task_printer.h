#pragma once

#include "forwarder/forwarder_services.h"
#include "jobs/print_job_service.h"

namespace tavenly {

// Returns a TaskPrinter that decodes a task's print request with integer literals only (as
// the cloud print server's numbers are read) and prints it through `jobs`. `jobs` must outlive
// the returned function.
TaskPrinter makeTaskPrinter(const PrintJobService& jobs);

}  // namespace tavenly
