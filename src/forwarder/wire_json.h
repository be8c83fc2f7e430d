#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "forwarder/forwarder_services.h"
#include "settings/remote_config.h"

namespace tavenly {

// Returns the JSON text of `value` with the members of every object ordered by name (byte
// order), followed by one line feed: the form of every message the forwarder writes.
std::string encodeWireMessage(const boost::json::value& value);

// Returns the login request body: "client_id", "client_name" (left out when the name is
// empty) and "secret_key", in this order, with no line feed after the object.
std::string loginBody(const RemoteConfig& config);

// Returns the "token" of a login answer (member names matched without regard to letter case),
// the empty text when it is missing or null. Fails with "invalid login response: %s" when the
// body is no JSON object (JSON null counts as an empty one), or with "cannot decode token: ..."
// when the token is not a text.
Result<std::string> decodeLoginToken(std::string_view body);

// Returns one incoming message as an object (JSON null as an empty one). Fails with
// "invalid message: %s" for text that is no JSON or JSON that is no object.
Result<boost::json::object> parseWireMessage(std::string_view text);

// Returns the message's "cmd" (that exact member name) trimmed and in lower case, or the empty
// text when it is missing or not a text.
std::string messageCommand(const boost::json::object& message);

// Returns the `task_id` of a print task (member names matched without regard to letter case,
// an exact match preferred), the empty text when it is missing or null. Fails with
// "cannot decode task_id: expected string, got %s" (likewise for "cmd") when it is not a text.
Result<std::string> decodeTaskID(const boost::json::object& task);

// Returns the "report_result" message of one task.
boost::json::object resultMessage(const std::string& taskID, const TaskAnswer& answer);

// Returns one printer's entry of a "report_printers" message.
boost::json::object printerEntry(const std::string& name, boost::json::object capabilities);

}  // namespace tavenly
