#pragma once

#include <boost/json/value.hpp>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace tavenly {

// Reads one JSON text fed in pieces as it arrives, so a large message is never held twice
// (once as text, once as a value). Text inside strings and keys that is not valid UTF-8 is
// read with U+FFFD in place of each bad byte; of duplicate keys the last one counts.
class JsonReader {
 public:
  JsonReader();
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // From the next text on, refuses a text as soon as its value holds more than `factor` times
  // the text's bytes so far plus `allowance` (see parsedBytes()); feed() then fails and
  // swelled() tells why. A factor of 0 sets no bound.
  void limitGrowth(size_t factor, size_t allowance);

  // Returns whether the current text was refused by that bound.
  bool swelled() const;

  // Feeds the next piece of text. Returns false once the text cannot be JSON any more (later
  // pieces are then ignored and finish() fails): also when anything but white space follows
  // the value, however the text is cut into pieces.
  bool feed(std::string_view piece);

  // Ends the text and returns its value, or fails with the parser's reason ("syntax error",
  // "incomplete JSON"...). Resets the reader for the next text.
  Result<boost::json::value> finish();

  // Returns the bytes held by the value read so far of the current text (values, members and
  // texts at their size), which can be many times the text's own size.
  size_t parsedBytes() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavenly
