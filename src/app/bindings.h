#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavenly {

// A bound operation: takes the call's JSON arguments, returns its JSON result (null for none)
// or the operation's error, which the page sees as a failed call.
using BindingHandler = std::function<Result<boost::json::value>(const boost::json::array& args)>;

// The controller's exported operations by name; every transport (the window's script bridge,
// the control service's browser transport) carries calls to this one table.
class BindingTable {
 public:
  // Adds the operation `name`. Fails with "operation NAME is bound twice" when the table has it
  // already, which keeps the first: a second handler under one name would silently take over
  // every transport's calls to it.
  [[nodiscard]] Status add(std::string name, BindingHandler handler);

  // Returns the handler of `name`, or nullptr when there is no such operation.
  const BindingHandler* find(const std::string& name) const;

  // Returns the operation names in order.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, BindingHandler, std::less<>> handlers_;
};

// Returns argument `index` as a text. Fails with "argument N: text expected" when it is
// missing or not a string.
Result<std::string> textArgument(const boost::json::array& args, size_t index);

// Returns argument `index` as an object. Fails with "argument N: object expected".
Result<boost::json::object> objectArgument(const boost::json::array& args, size_t index);

// Returns null for a success and the error for a failure: the result of an operation that
// returns nothing but an error.
Result<boost::json::value> statusResult(const Status& status);

}  // namespace tavenly
