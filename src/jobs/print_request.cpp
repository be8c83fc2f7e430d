/*
 * Turns a parsed JSON message into a PrintRequest, or into an error naming the first member that
 * cannot be decoded. decodeRequest checks the top level, then decodeMembers walks the members
 * through a MemberReader, which opens a nested reader for each group. The first error is kept in
 * the reader and makes later lookups come back empty, so the member list needs no checks between
 * reads. The two public overloads differ only in whether the content text is copied or moved out
 * of the message.
 */
#include "jobs/print_request.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string_view>

#include "common/json_member.h"

namespace tavenly {
namespace {

// The phrases carry their article because wrongType puts them straight after "got". The three
// numeric kinds share one phrase, as the difference between them is one of storage.
const char* describeKind(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "a value";
}

Error wrongType(std::string_view path, std::string_view expected, const boost::json::value& value) {
  return fail(fmt::format("cannot decode {}: expected {}, got {}", path, expected, describeKind(value)));
}

// Decodes the members of one JSON object into a record, remembering the first failure; after
// a failure further members are not looked at.
class MemberReader {
 public:
  // Holds a reference to the object, not a copy, so the message must outlive the reader. The
  // prefix is put before member names in errors: "" at the top level, "job." inside that group.
  MemberReader(const boost::json::object& object, std::string prefix, NumberMode numbers)
      : object_(object), prefix_(std::move(prefix)), numbers_(numbers) {}

  // Reads a text member into a JSON string; with `steal` the member's text is moved out of the
  // message (which the caller owns and gives up).
  void text(std::string_view name, boost::json::string& out, bool steal) {
    const boost::json::value* value = lookup(name);
    if (value == nullptr) {
      return;
    }
    if (!value->is_string()) {
      failed(wrongType(path(name), "a string", *value));
      return;
    }
    // Casting away const is defined only because stealing is requested solely by the rvalue
    // overload, whose message is not const. Boost.JSON hands the buffer over when both strings use
    // the same memory resource and copies the text otherwise.
    if (steal) {
      out = std::move(
          const_cast<boost::json::value*>(value)->get_string());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    } else {
      out = value->get_string();
    }
  }

  void text(std::string_view name, std::string& out) {
    const boost::json::value* value = lookup(name);
    if (value == nullptr) {
      return;
    }
    if (!value->is_string()) {
      failed(wrongType(path(name), "a string", *value));
      return;
    }
    out.assign(value->get_string().data(), value->get_string().size());
  }

  void integer(std::string_view name, int64_t& out) {
    const boost::json::value* value = lookup(name);
    if (value == nullptr) {
      return;
    }
    // The parser stores a whole literal as int64 when it fits and as uint64 only above 2^63-1, so
    // 9223372036854775808 is refused as too large. A literal such as 3.0 arrives as a double:
    // WholeValue reads it as 3, the other mode refuses it.
    if (value->is_int64()) {
      out = value->get_int64();
    } else if (value->is_uint64()) {
      failed(fail(fmt::format("cannot decode {}: number {} does not fit 64 bits", path(name), value->get_uint64())));
    } else if (value->is_double() && numbers_ == NumberMode::WholeValue) {
      wholeDouble(name, value->get_double(), out);
    } else if (value->is_double()) {
      failed(fail(fmt::format("cannot decode {}: number {} is not an integer", path(name), value->get_double())));
    } else {
      failed(wrongType(path(name), "an integer", *value));
    }
  }

  // Decode is called with the nested reader and the group's record. An absent or null group never
  // reaches it, so the record keeps its defaults.
  template <class Group, class Decode>
  void group(std::string_view name, Group& out, Decode decode) {
    const boost::json::value* value = lookup(name);
    if (value == nullptr) {
      return;
    }
    if (!value->is_object()) {
      failed(wrongType(path(name), "an object", *value));
      return;
    }
    MemberReader inner(value->get_object(), path(name) + ".", numbers_);
    decode(inner, out);
    // The nested reader has an error slot of its own. Without this step a bad job.copies would be
    // lost and the request would pass as decoded.
    if (inner.error_) {
      failed(std::move(*inner.error_));
    }
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  // Returns the member to decode, or null when it is absent or null or decoding has failed.
  const boost::json::value* lookup(std::string_view name) const {
    // This check is what makes the first error stick: each later read sees null and returns,
    // leaving its output untouched. A JSON null is treated like an absent member, so it is not a
    // type error.
    if (error_) {
      return nullptr;
    }
    const boost::json::value* value = findMemberIgnoringCase(object_, name);
    return value == nullptr || value->is_null() ? nullptr : value;
  }

  void wholeDouble(std::string_view name, double value, int64_t& out) {
    // 2^63 is exactly representable; every whole double below it and at or above -2^63 fits.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN also ends here, since it is unequal to itself; infinities pass this test and fail the
    // range test below. That test must precede the cast, because converting an out-of-range double
    // to an integer is undefined. So 2.5 is no integer, 1e19 does not fit, and -2^63 is accepted.
    if (std::trunc(value) != value) {
      failed(fail(fmt::format("cannot decode {}: number {} is not an integer", path(name), value)));
    } else if (value >= kLimit || value < -kLimit) {
      failed(fail(fmt::format("cannot decode {}: number {} does not fit 64 bits", path(name), value)));
    } else {
      out = static_cast<int64_t>(value);
    }
  }

  std::string path(std::string_view name) const { return prefix_ + std::string(name); }
  void failed(Error error) {
    if (!error_) {
      error_ = std::move(error);
    }
  }

  const boost::json::object& object_;
  std::string prefix_;
  NumberMode numbers_;
  std::optional<Error> error_;
};

// The order of the reads decides which error is reported when several members are wrong: a bad
// content hides a bad job.copies. Content is also taken before the groups are read, so with
// stealing, a later failure leaves the message already without its text.
void decodeMembers(MemberReader& reader, PrintRequest& request, bool stealContent) {
  reader.text("printer", request.Printer);
  reader.text("content", request.Content, stealContent);
  reader.text("key", request.Key);
  reader.group("job", request.Job, [](MemberReader& r, JobSpec& job) {
    r.text("name", job.Name);
    r.integer("copies", job.Copies);
    r.integer("intervalMs", job.IntervalMs);
  });
  reader.group("pages", request.Pages, [](MemberReader& r, PagesSpec& pages) {
    r.text("range", pages.Range);
    r.text("set", pages.Set);
  });
  reader.group("layout", request.Layout, [](MemberReader& r, LayoutSpec& layout) {
    r.text("scale", layout.Scale);
    r.text("orientation", layout.Orientation);
  });
  reader.group("color", request.Color, [](MemberReader& r, ColorSpec& color) { r.text("mode", color.Mode); });
  reader.group("sides", request.Sides, [](MemberReader& r, SidesSpec& sides) { r.text("mode", sides.Mode); });
  reader.group("paper", request.Paper, [](MemberReader& r, PaperSpec& paper) { r.text("size", paper.Size); });
  reader.group("tray", request.Tray, [](MemberReader& r, TraySpec& tray) { r.text("bin", tray.Bin); });
}

Result<PrintRequest> decodeRequest(const boost::json::value& message, NumberMode numbers, bool stealContent) {
  PrintRequest request;
  // A null message counts as an empty request and yields the defaults; an array, string or other
  // non-object is an error.
  if (message.is_null()) {
    return request;
  }
  if (!message.is_object()) {
    return wrongType("print request", "an object", message);
  }
  MemberReader reader(message.get_object(), "", numbers);
  decodeMembers(reader, request, stealContent);
  if (reader.error()) {
    return *reader.error();
  }
  return request;
}

}  // namespace

// Copies the content, so the message stays intact; lvalues land here, and a caller must pass an
// rvalue to avoid the copy.
Result<PrintRequest> decodePrintRequest(const boost::json::value& message, NumberMode numbers) {
  return decodeRequest(message, numbers, false);
}

// The named parameter binds to a const reference below, so the flag alone tells the reader that it
// may empty the content text.
Result<PrintRequest> decodePrintRequest(boost::json::value&& message, NumberMode numbers) {
  return decodeRequest(message, numbers, true);
}

}  // namespace tavenly
