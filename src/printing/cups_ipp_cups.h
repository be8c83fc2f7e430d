#pragma once

#include <cups/cups.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavenly {

// Frees an IPP message when it goes out of scope.
struct IppDeleter {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

// One connection to the scheduler named by the CUPS configuration (CUPS_SERVER, client.conf),
// owned by the thread that opened it: libcups connections are not shared between threads.
class CupsConnection {
 public:
  // Returns an open connection, or fails with "cannot reach the print system at %s".
  static Result<CupsConnection> open();

  CupsConnection(CupsConnection&& other) noexcept;
  CupsConnection& operator=(CupsConnection&&) = delete;
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;
  ~CupsConnection();

  http_t* http() const { return http_; }

 private:
  explicit CupsConnection(http_t* http) : http_(http) {}
  http_t* http_;
};

// Returns whether `name` can be the name of a CUPS queue, by the scheduler's own rule. Names
// outside that set (blanks, slashes, quotes, '#', '?', control characters) never reach a
// request URI; '%' may, since the URI is assembled with it escaped.
bool isPlausibleQueueName(std::string_view name);

// Returns the ipp URI of the queue `name` (assumed plausible) on the connected scheduler.
std::string printerUri(std::string_view name);

// Sends a Get-Printer-Attributes request for `requested` (all attributes when empty). Returns
// the response, or fails with the IPP status keyword (such as "client-error-not-found").
Result<IppMessage> getPrinterAttributes(http_t* http, std::string_view name, const std::vector<const char*>& requested);

// Sends a Get-Job-Attributes request for job `jobId`. Returns the response or the status keyword.
Result<IppMessage> getJobAttributes(http_t* http, int jobId, const std::vector<const char*>& requested);

// Returns the text values (keywords, names, texts, URIs, ...) of attribute `name`, in order.
std::vector<std::string> ippTexts(ipp_t* message, const char* name);

// Returns the first integer or enum value of attribute `name`, if it has one.
std::optional<int> ippInteger(ipp_t* message, const char* name);

// Returns the first boolean value of attribute `name`, if it has one.
std::optional<bool> ippBoolean(ipp_t* message, const char* name);

// Returns the last CUPS error as a short lower-case phrase (its message without the final dot).
std::string lastCupsError();

}  // namespace tavenly
