#include "net/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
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
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_array_begin(boost::system::error_code&) {
    open_.emplace_back(json::array());
    keys_.emplace_back();
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }

  bool on_key_part(json::string_view part, std::size_t, boost::system::error_code&) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    return true;
  }
  bool on_key(json::string_view part, std::size_t, boost::system::error_code&) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    repair_.finish(*this, appendText);
    keys_.back() = std::move(text_);
    text_ = json::string();
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, boost::system::error_code&) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    return true;
  }
  bool on_string(json::string_view part, std::size_t, boost::system::error_code&) {
    repair_.feed(std::string_view(part.data(), part.size()), *this, appendText);
    repair_.finish(*this, appendText);
    add(json::value(std::move(text_)));
    text_ = json::string();
    return true;
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t value, json::string_view, boost::system::error_code&) { return add(value); }
  bool on_uint64(std::uint64_t value, json::string_view, boost::system::error_code&) { return add(value); }
  bool on_double(double value, json::string_view, boost::system::error_code&) { return add(value); }
  bool on_bool(bool value, boost::system::error_code&) { return add(value); }
  bool on_null(boost::system::error_code&) { return add(nullptr); }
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
  }

  // Returns the bytes of the value built so far: every value, member and text counted at its
  // size (spare capacity aside).
  size_t built() const { return built_; }

 private:
  static void appendText(ValueBuilder& self, std::string_view text) {
    self.text_.append(json::string_view(text.data(), text.size()));
    self.built_ += text.size();
  }

  bool add(json::value value) {
    const bool member = !open_.empty() && open_.back().is_object();
    built_ += member ? sizeof(json::key_value_pair) : sizeof(json::value);
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (json::object* object = open_.back().if_object()) {
      object->insert_or_assign(keys_.back(), std::move(value));
    } else {
      open_.back().get_array().push_back(std::move(value));
    }
    return true;
  }

  bool close() {
    json::value done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return add(std::move(done));
  }

  std::vector<json::value> open_;   // objects and arrays being filled, innermost last
  std::vector<json::string> keys_;  // the key of the member being read, per open container
  json::string text_;
  json::value root_;
  Utf8Repair repair_;
  size_t built_ = 0;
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
    if (error_) return false;
    // Once the value is whole, only white space may follow. The parser stops in front of
    // anything else and would read the next piece as a new text, so a message's meaning
    // would depend on where it happened to be split.
    if (ended_) {
      if (!allWhiteSpace(piece)) error_ = json::error::extra_data;
      return !error_;
    }
    const size_t used = parser_.write_some(true, piece.data(), piece.size(), error_);
    if (!error_ && used < piece.size()) {
      ended_ = true;
      if (!allWhiteSpace(piece.substr(used))) error_ = json::error::extra_data;
    }
    return !error_;
  }

  Result<json::value> finish() {
    if (!error_ && !ended_) parser_.write_some(false, nullptr, 0, error_);
    Result<json::value> result = fail(error_ ? error_.message() : "incomplete JSON");
    if (!error_ && parser_.done()) result = parser_.handler().takeRoot();
    parser_.reset();
    parser_.handler().reset();
    error_.clear();
    ended_ = false;
    return result;
  }

  size_t parsedBytes() const { return parser_.handler().built(); }

 private:
  json::basic_parser<ValueBuilder> parser_;
  boost::system::error_code error_;
  bool ended_ = false;  // the value ended inside a piece: the parser takes no more
};

JsonReader::JsonReader() : impl_(std::make_unique<Impl>()) {}
JsonReader::~JsonReader() = default;

bool JsonReader::feed(std::string_view piece) { return impl_->feed(piece); }

Result<json::value> JsonReader::finish() { return impl_->finish(); }

size_t JsonReader::parsedBytes() const { return impl_->parsedBytes(); }

}  // namespace tavenly
