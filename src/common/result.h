#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavenly {

// What sort of failure an Error is, for the few callers that act differently on one; most
// failures are `general` and only their text matters.
enum class ErrorKind {
  general,
  stopped,   // the work was cut short by a stop request; nothing is wrong with its input
  notFound,  // the thing asked for does not exist (a file, a printer)
};

// The failure side of a Result: a short lower-case phrase meant for logs and answers.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::general;
};

// Returns an Error that converts into any Result.
inline Error fail(std::string message, ErrorKind kind = ErrorKind::general) { return Error{std::move(message), kind}; }

// A value or an error text. Failures travel as values; exceptions stay at library edges.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Precondition: !ok().
  const std::string& error() const { return std::get<1>(state_).message; }
  ErrorKind errorKind() const { return std::get<1>(state_).kind; }

 private:
  std::variant<T, Error> state_;
};

// Success or an error text, for operations that return nothing else.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), kind_(error.kind), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Precondition: !ok().
  const std::string& error() const { return error_; }
  ErrorKind errorKind() const { return kind_; }

 private:
  std::string error_;
  ErrorKind kind_ = ErrorKind::general;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tavenly
