#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/result.h"
#include "jobs/print_job_service.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "printing/printer_backend.h"

namespace tavenly {

// The result of one print task as the cloud print server is told it: the print-job service's answer.
using TaskAnswer = JobAnswer;

// The forwarder's limits and intervals. The defaults are the program's own; tests shorten them.
struct ForwarderTiming {
  std::chrono::milliseconds reconnectDelay{3000};   // after every end of an attempt or connection
  std::chrono::milliseconds loginLimit{10000};      // the whole login exchange
  std::chrono::milliseconds dialLimit{45000};       // TCP, proxy, TLS and the opening handshake
  std::chrono::milliseconds readLimit{70000};       // without a message or a pong
  std::chrono::milliseconds pingInterval{20000};    // between keep-alive pings
  std::chrono::milliseconds reportInterval{10000};  // between periodic printer reports
  std::chrono::milliseconds writeLimit{5000};       // of every message and ping
};

// Returns the printer list in the system's order, or the back end's error.
using PrinterLister = std::function<Result<std::vector<PrinterInfo>>()>;
// Returns one printer's capability object, or the back end's error.
using CapabilityReader = std::function<Result<boost::json::object>(const std::string& printer)>;
// Decodes the print request inside a print task (integer literals only; the task is taken
// over, so its document is never copied) and prints it; blocks until printing has ended, which
// a request of `stop` brings about at once (copies not yet started are not printed). Fails only
// when the task cannot be decoded (the text names the member), in which case nothing was printed.
using TaskPrinter = std::function<Result<TaskAnswer>(boost::json::value task, std::stop_token stop)>;

// The narrow things the forwarder works with; the owner keeps whatever they refer to alive
// until the forwarder is destroyed.
struct ForwarderServices {
  // Runs all network I/O. Empty: the forwarder runs one I/O thread of its own.
  boost::asio::any_io_executor executor;
  PrinterLister listPrinters;
  CapabilityReader printerCapabilities;
  TaskPrinter printTask;
  LogSink log;    // empty: events go nowhere
  Clock clock;    // for the status's lastChange; empty: the system clock
  EnvLookup env;  // proxy variables; empty: the process environment
  ForwarderTiming timing;
};

}  // namespace tavenly
