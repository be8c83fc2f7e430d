/*
 * Wraps the parts of libcups that the CUPS code shares: a connection that closes itself, requests
 * for printer and job attributes, and typed reading of the answers. A caller opens a
 * CupsConnection, passes its handle to one of the get functions and reads the returned IppMessage
 * with the ipp* helpers, which answer a missing attribute with an empty value instead of an error.
 * Strings and numbers come back as copies and may outlive the message.
 */
#include "printing/cups_ipp_cups.h"

#include <utility>

namespace tavenly {
namespace {

Result<IppMessage> sendRequest(http_t* http, ipp_t* request) {
  // cupsDoRequest frees the request whether it succeeds or not, so the callers must not use or
  // delete it afterwards.
  IppMessage response(cupsDoRequest(http, request, "/"));
  const ipp_status_t status = cupsLastError();
  // A response can arrive and still carry an error status, so both are checked.
  if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) return fail(ippErrorString(status));
  return response;
}

void addRequested(ipp_t* request, const std::vector<const char*>& requested) {
  // Without names the attribute is left out altogether, which leaves the choice to the scheduler.
  if (requested.empty()) return;
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(requested.size()),
                nullptr, requested.data());
}

}  // namespace

Result<CupsConnection> CupsConnection::open() {
  const char* server = cupsServer();
  // 30 s covers a scheduler that is busy starting; a missing socket fails at once anyway.
  http_t* http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (http == nullptr) return fail(std::string("cannot reach the print system at ") + server);
  return CupsConnection(http);
}

// Leaves null behind, so the handle is closed once, by the last owner.
CupsConnection::CupsConnection(CupsConnection&& other) noexcept : http_(std::exchange(other.http_, nullptr)) {}

CupsConnection::~CupsConnection() {
  if (http_ != nullptr) httpClose(http_);
}

bool isPlausibleQueueName(std::string_view name) {
  // The limit counts bytes, not characters: 42 characters of three bytes pass with 126, 43 fail
  // with 129.
  if (name.empty() || name.size() > 127) return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
    switch (c) {
      case '/':
      case '\\':
      case '#':
      case '?':
      case '\'':
      case '"':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string printerUri(std::string_view name) {
  char uri[HTTP_MAX_URI];
  // The "%s" below needs a closing zero, which a string_view does not promise.
  const std::string queue(name);
  // Percent-encodes what a URI cannot hold. The host only names the queue; the request travels
  // over the caller's connection.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

Result<IppMessage> getPrinterAttributes(http_t* http, std::string_view name,
                                        const std::vector<const char*>& requested) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  // IPP wants the target URI directly after the charset and language that ippNewRequest has put
  // in, so this attribute goes first.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  addRequested(request, requested);
  return sendRequest(http, request);
}

Result<IppMessage> getJobAttributes(http_t* http, int jobId, const std::vector<const char*>& requested) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  // The id alone names the job; no queue name is needed.
  const std::string jobUri = "ipp://localhost/jobs/" + std::to_string(jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  addRequested(request, requested);
  return sendRequest(http, request);
}

std::vector<std::string> ippTexts(ipp_t* message, const char* name) {
  std::vector<std::string> values;
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
  if (attribute == nullptr) return values;
  const int count = ippGetCount(attribute);
  for (int i = 0; i < count; ++i) {
    // Values that are not text come back as null and are skipped, so the result can be shorter
    // than the attribute.
    if (const char* text = ippGetString(attribute, i, nullptr)) values.emplace_back(text);
  }
  return values;
}

std::optional<int> ippInteger(ipp_t* message, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
  if (attribute == nullptr) return std::nullopt;
  const ipp_tag_t tag = ippGetValueTag(attribute);
  // The lookup accepts every type because states arrive as enums and counts as integers; other
  // types are refused here.
  if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) return std::nullopt;
  return ippGetInteger(attribute, 0);
}

std::optional<bool> ippBoolean(ipp_t* message, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_BOOLEAN);
  if (attribute == nullptr) return std::nullopt;
  return ippGetBoolean(attribute, 0) != 0;
}

std::string lastCupsError() {
  std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
  // Falls back to the status keyword when libcups has no message.
  if (text.empty()) text = ippErrorString(cupsLastError());
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  // Lowers the first letter so the text reads well after a colon: "Unable to connect." gives
  // "unable to connect". A capital in second place marks an abbreviation such as "IPP", which
  // stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tavenly
