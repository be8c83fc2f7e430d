#pragma once

#include <memory>

#include "common/log_sink.h"
#include "printing/job_wait.h"
#include "printing/printer_backend.h"

namespace tavenly {

// What a CUPS back end is built from; the defaults are the program's.
struct CupsBackendOptions {
  WaitTiming timing;  // how a run follows its job
};

// Returns the CUPS back end: printers, capabilities and printing through libcups, following
// each job by its own id. Documents go to the scheduler from memory. Progress lines go to `log`.
std::unique_ptr<PrinterBackend> makeCupsPrinterBackend(LogSink log, CupsBackendOptions options = {});

}  // namespace tavenly
