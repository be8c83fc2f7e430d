/*
 * Keeps operations in a map keyed by name, and gives their handlers shared checks for JSON
 * arguments and one form for results.
 */
#include "app/bindings.h"

#include <fmt/format.h>

namespace tavenly {

Status BindingTable::add(std::string name, BindingHandler handler) {
  const auto [where, added] = handlers_.try_emplace(std::move(name), std::move(handler));
  // The message reads the name from the entry already in the map, because `name` was handed over
  // as movable.
  if (!added) return fail(fmt::format("operation {} is bound twice", where->first));
  return {};
}

const BindingHandler* BindingTable::find(const std::string& name) const {
  const auto found = handlers_.find(name);
  // Points into the map's own node, so adding further operations does not invalidate it.
  return found == handlers_.end() ? nullptr : &found->second;
}

std::vector<std::string> BindingTable::names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

Result<std::string> textArgument(const boost::json::array& args, size_t index) {
  // The size test must come first, as operator[] requires a valid index; messages count from one,
  // so index 0 reads "argument 1".
  if (index >= args.size() || !args[index].is_string())
    return fail(fmt::format("argument {}: text expected", index + 1));
  return std::string(args[index].get_string());
}

Result<boost::json::object> objectArgument(const boost::json::array& args, size_t index) {
  if (index >= args.size() || !args[index].is_object()) {
    return fail(fmt::format("argument {}: object expected", index + 1));
  }
  return args[index].get_object();
}

Result<boost::json::value> statusResult(const Status& status) {
  if (!status) return fail(status.error());
  return boost::json::value(nullptr);
}

}  // namespace tavenly
