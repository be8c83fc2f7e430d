#pragma once

#include "common/log_sink.h"
#include "forwarder/forwarder_services.h"
#include "printing/printer_backend.h"

namespace tavenly {

// Returns a TaskPrinter that decodes a task's print request with integer literals only (as
// the cloud print server's numbers are read) and prints it with the print request processing
// on `printer`, reporting to `log`. `printer` must outlive the returned function.
TaskPrinter makeTaskPrinter(PrinterBackend& printer, LogSink log);

}  // namespace tavenly
