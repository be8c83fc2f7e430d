#pragma once

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace tavenly {

// "job": how the document is printed as a job.
struct JobSpec {
  std::string Name;        // "name": job name, for the log only
  int64_t Copies = 0;      // "copies": 0 or less means one copy
  int64_t IntervalMs = 0;  // "intervalMs": above 0, each copy is a run of its own after this pause
};

// "pages": which pages are printed.
struct PagesSpec {
  std::string Range;  // "range": such as 1-3,5
  std::string Set;    // "set": odd or even
};

// "layout": how pages are placed on the paper.
struct LayoutSpec {
  std::string Scale;        // "scale"
  std::string Orientation;  // "orientation"
};

// "color": colour mode.
struct ColorSpec {
  std::string Mode;  // "mode"
};

// "sides": one- or two-sided printing.
struct SidesSpec {
  std::string Mode;  // "mode"
};

// "paper": paper size; when blank, the size is detected from the document.
struct PaperSpec {
  std::string Size;  // "size": paper name
};

// "tray": input tray.
struct TraySpec {
  std::string Bin;  // "bin": tray number or name
};

// One print job: a PDF document in Base64 and its options grouped by feature.
struct PrintRequest {
  std::string Printer;          // "printer": used unchanged
  boost::json::string Content;  // "content": Base64, bare or as a data URL; decoded in place later
  std::string Key;              // "key": accepted and ignored; clients authenticate when they connect
  JobSpec Job;
  PagesSpec Pages;
  LayoutSpec Layout;
  ColorSpec Color;
  SidesSpec Sides;
  PaperSpec Paper;
  TraySpec Tray;
};

// Which JSON numbers an integer member accepts.
enum class NumberMode {
  // The WebSocket endpoint's: any number whose value is whole and fits 64 bits (2, 2.0, 1e3);
  // its clients' JSON libraries may write whole numbers in floating-point form.
  WholeValue,
  // The forwarder's: only integer literals that fit 64 bits (2, -5); 2.0 and 1e3 fail.
  IntegerLiteral,
};

// Decodes a print request from a JSON message. Member names match without regard to ASCII
// letter case, an exact match preferred over other spellings; members the request does not
// have are ignored; a missing member or null (also a null message) leaves the empty text, 0 or
// an empty group. Returns the request, or an error naming the first member of the wrong JSON
// type (a text for an integer, a fraction, an object for a text, a message that is no object).
Result<PrintRequest> decodePrintRequest(const boost::json::value& message, NumberMode numbers);

// The same, taking the message over: the document's Base64 text is moved into the request
// instead of copied, so a large job is held once.
Result<PrintRequest> decodePrintRequest(boost::json::value&& message, NumberMode numbers);

}  // namespace tavenly
