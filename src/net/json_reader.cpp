#include "net/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <limits>
#include <vector>

#include "net/utf8_repair.h"

namespace tavenly {
namespace json = boost::json;

namespace {

// Builds the value from the parser's events. Strings are appended to in place as their pieces
// arrive, so a 27 MB Base64 member costs 27 MB (and its growth), not twice that. It also keeps
// the size of what it built: structure costs far more than its text ("0," is two bytes of
// text and a 16-byte value), so a reader of a client's message must be able to see it grow.
class ValueBuilder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) {
    open_.emplace_back(json::object());
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) { return close(ec); }
  bool on_array_begin(boost::system::error_code&) {
    open_.emplace_back(json::array());
    keys_.emplace_back();
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code& ec) { return close(ec); }

  bool on_key_part(json::string_view part, std::size_t, boost::system::error_code& ec) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    return withinLimit(ec);
  }
  bool on_key(json::string_view part, std::size_t, boost::system::error_code& ec) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    repair_.finish(*this, appendText);
    keys_.back() = std::move(text_);
    text_ = json::string();
    return withinLimit(ec);
  }
  bool on_string_part(json::string_view part, std::size_t, boost::system::error_code& ec) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    return withinLimit(ec);
  }
  bool on_string(json::string_view part, std::size_t, boost::system::error_code& ec) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    repair_.finish(*this, appendText);
    return add(json::value(std::move(text_)), ec);
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t value, json::string_view, boost::system::error_code& ec) { return add(value, ec); }
  bool on_uint64(std::uint64_t value, json::string_view, boost::system::error_code& ec) { return add(value, ec); }
  bool on_double(double value, json::string_view, boost::system::error_code& ec) { return add(value, ec); }
  bool on_bool(bool value, boost::system::error_code& ec) { return add(value, ec); }
  bool on_null(boost::system::error_code& ec) { return add(nullptr, ec); }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

  json::value takeRoot() {
    json::value root = std::move(root_);
    reset();
    return root;
  }

  void reset() {
    open_.clear();
    keys_.clear();
    text_ = json::string();
    root_ = nullptr;
    repair_ = Utf8Repair();
    built_ = 0;
    limit_ = std::numeric_limits<size_t>::max();
    swelled_ = false;
  }

  // Stops the text (with an error) once the value holds more than `bytes`.
  void limit(size_t bytes) { limit_ = bytes; }

  // Returns whether the text was stopped by that limit.
  bool swelled() const { return swelled_; }

  // Returns the bytes of the value built so far: every value, member and text counted at its
  // size (spare capacity aside).
  size_t built() const { return built_; }

 private:
  static void appendText(ValueBuilder& self, std::string_view text) {
    self.text_.append(json::string_view(text.data(), text.size()));
    self.built_ += text.size();
  }

  bool withinLimit(boost::system::error_code& ec) {
    if (built_ <= limit_) return true;
    swelled_ = true;
    ec = make_error_code(boost::system::errc::value_too_large);
    return false;
  }

  bool add(json::value value, boost::system::error_code& ec) {
    const bool member = !open_.empty() && open_.back().is_object();
    built_ += member ? sizeof(json::key_value_pair) : sizeof(json::value);
    if (!withinLimit(ec)) return false;
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (json::object* object = open_.back().if_object()) {
      object->insert_or_assign(keys_.back(), std::move(value));
    } else {
      open_.back().get_array().push_back(std::move(value));
    }
    return true;
  }

  bool close(boost::system::error_code& ec) {
    json::value done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return add(std::move(done), ec);
  }

  std::vector<json::value> open_;   // objects and arrays being filled, innermost last
  std::vector<json::string> keys_;  // the key of the member being read, per open container
  json::string text_;
  json::value root_;
  Utf8Repair repair_;
  size_t built_ = 0;
  size_t limit_ = std::numeric_limits<size_t>::max();
  bool swelled_ = false;
};

bool isJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool allWhiteSpace(std::string_view text) {
  for (const char c : text) {
    if (!isJsonWhiteSpace(c)) return false;
  }
  return true;
}

json::parse_options readerOptions() {
  json::parse_options options;
  options.allow_invalid_utf8 = true;  // repaired by the builder instead of refused
  return options;
}

}  // namespace

class JsonReader::Impl {
 public:
  Impl() : parser_(readerOptions()) {}

  bool feed(std::string_view piece) {
    // Parsed a slice at a time, so that the bound on what the value may hold follows the text
    // closely: a megabyte of "0," must be stopped long before it has become 8 MB.
    constexpr size_t kSlice = 64 * 1024;
    while (!piece.empty() && !error_) {
      const std::string_view slice = piece.substr(0, kSlice);
      piece.remove_prefix(slice.size());
      feedSlice(slice);
    }
    return !error_;
  }

  void limitGrowth(size_t factor, size_t allowance) {
    factor_ = factor;
    allowance_ = allowance;
  }

  bool swelled() const { return parser_.handler().swelled(); }

  Result<json::value> finish() {
    if (!error_ && !ended_) parser_.write_some(false, nullptr, 0, error_);
    Result<json::value> result = fail(error_ ? error_.message() : "incomplete JSON");
    if (!error_ && parser_.done()) result = parser_.handler().takeRoot();
    parser_.reset();
    parser_.handler().reset();
    error_.clear();
    ended_ = false;
    fed_ = 0;
    return result;
  }

  size_t parsedBytes() const { return parser_.handler().built(); }

 private:
  void feedSlice(std::string_view slice) {
    // Once the value is whole, only white space may follow. The parser stops in front of
    // anything else and would read the next piece as a new text, so a message's meaning
    // would depend on where it happened to be split.
    if (ended_) {
      if (!allWhiteSpace(slice)) error_ = json::error::extra_data;
      return;
    }
    fed_ += slice.size();
    if (factor_ > 0) parser_.handler().limit(factor_ * fed_ + allowance_);
    const size_t used = parser_.write_some(true, slice.data(), slice.size(), error_);
    if (!error_ && used < slice.size()) {
      ended_ = true;
      if (!allWhiteSpace(slice.substr(used))) error_ = json::error::extra_data;
    }
  }

  json::basic_parser<ValueBuilder> parser_;
  boost::system::error_code error_;
  bool ended_ = false;  // the value ended inside a piece: the parser takes no more
  size_t fed_ = 0;      // bytes of the current text so far
  size_t factor_ = 0;   // 0: no bound
  size_t allowance_ = 0;
};

JsonReader::JsonReader() : impl_(std::make_unique<Impl>()) {}

void JsonReader::limitGrowth(size_t factor, size_t allowance) { impl_->limitGrowth(factor, allowance); }

bool JsonReader::swelled() const { return impl_->swelled(); }
JsonReader::~JsonReader() = default;

bool JsonReader::feed(std::string_view piece) { return impl_->feed(piece); }

Result<json::value> JsonReader::finish() { return impl_->finish(); }

size_t JsonReader::parsedBytes() const { return impl_->parsedBytes(); }

}  // namespace tavenly
