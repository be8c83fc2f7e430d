#pragma once

#include <filesystem>
#include <memory>

#include "common/log_sink.h"
#include "printing/job_wait.h"
#include "printing/printer_backend.h"

namespace tavenly {

// What a CUPS back end is built from; the defaults are the program's.
struct CupsBackendOptions {
  std::filesystem::path tempDir;  // where documents wait while printing; default: the system's
  WaitTiming timing;              // how a run follows its job
};

// Returns the CUPS back end: printers, capabilities and printing through libcups, following
// each job by its own id. Progress lines go to `log`.
std::unique_ptr<PrinterBackend> makeCupsPrinterBackend(LogSink log, CupsBackendOptions options = {});

}  // namespace tavenly
