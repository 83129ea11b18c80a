/*
 * Keeps operations by key, starts their handlers and reads single values from a call's JSON
 * arguments. A caller gets an operation from find or lookup and passes it to run, which marks the
 * call and invokes the handler at once or from a posted task. Readers of required values go
 * through argument and so share its errors for absent keys and byte payloads; the readers that
 * accept an absent value look into the arguments themselves. Their failures are texts built by
 * rejection, which names the command by the tail of the call's key.
 */
#include "framework/operations/registry.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace trelmora::operations {
namespace {

// The operation's own name, the part after "|", as the rejection texts name the command.
std::string_view command_name(std::string_view key) {
  // "plugin:fs|exists" gives "exists", and "get_prefs", having no bar, comes back whole. The
  // result is a view into the key and lives no longer than it.
  const auto bar = key.rfind('|');
  return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

std::string rejection(std::string_view key, std::string_view operation, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(operation).append("`: ").append(reason);
  return text;
}

// Finds a required value and returns a pointer into call.args, valid only while the call lives
// unchanged. A key that holds null counts as present, so the null reaches the caller.
Result<const nlohmann::json*> argument(const Call& call, std::string_view key) {
  const std::string_view operation = command_name(call.key);
  if (call.args_are_bytes) {
    std::string reason = "command ";
    reason.append(operation).append(" expected a value for key ").append(key);
    reason.append(" but the IPC call used a bytes payload");
    return std::unexpected(rejection(key, operation, reason));
  }
  if (call.args.is_object()) {
    if (auto found = call.args.find(key); found != call.args.end()) return &*found;
  }
  std::string reason = "command ";
  reason.append(operation).append(" missing required key ").append(key);
  return std::unexpected(rejection(key, operation, reason));
}

}  // namespace

void Registry::add(Operation operation) {
  // run calls the handler without testing it, so an empty one is refused here.
  if (!operation.handler) throw std::logic_error("operation without handler: " + operation.key);
  std::string key = operation.key;
  if (!operations_.emplace(std::move(key), std::move(operation)).second) {
    throw std::logic_error("operation declared twice: " + operation.key);
  }
}

// The map compares std::string_view keys directly, so no string is built for a lookup. The pointer
// stays valid when more operations are added, since std::map does not move its elements.
const Operation* Registry::find(std::string_view key) const {
  auto found = operations_.find(key);
  return found == operations_.end() ? nullptr : &found->second;
}

Result<const Operation*> Registry::lookup(std::string_view key) const {
  if (const Operation* operation = find(key)) return operation;
  std::string text = "Command ";
  text.append(key).append(" not found");
  return std::unexpected(std::move(text));
}

std::vector<std::string> Registry::keys() const {
  std::vector<std::string> keys;
  keys.reserve(operations_.size());
  for (const auto& [key, operation] : operations_) keys.push_back(key);
  return keys;
}

std::string operation_key(std::string_view service, std::string_view operation) {
  std::string key = "plugin:";
  key.append(service).append("|").append(operation);
  return key;
}

void run(const Operation& operation, Call call, Responder respond,
         const boost::asio::any_io_executor& runtime) {
  // Both are needed: the operation must take bytes in place of arguments, and the body must hold
  // some. With an empty body the arguments stay readable.
  call.args_are_bytes = operation.bytes_instead_of_args && !call.body.empty();
  if (operation.runs == Operation::Runs::MainThread) {
    operation.handler(std::move(call), std::move(respond));
    return;
  }
  // The task owns the call and the responder but only refers to the operation. The lambda is
  // mutable so that it can move both on into the handler.
  boost::asio::post(runtime,
                    [&operation, call = std::move(call), respond = std::move(respond)]() mutable {
                      operation.handler(std::move(call), std::move(respond));
                    });
}

Result<nlohmann::json> value_arg(const Call& call, std::string_view key) {
  auto value = argument(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return **value;
}

Result<std::string> text_arg(const Call& call, std::string_view key, Text text) {
  auto value = argument(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_string()) {
    const std::string_view expected = text == Text::String ? "a string" : "a borrowed string";
    return std::unexpected(invalid_arg(call, key, json::invalid_type_text(**value, expected)));
  }
  return (*value)->get<std::string>();
}

// An absent or null value gives the fallback, but a value of another type, such as the string
// "true", is an error.
Result<bool> bool_arg(const Call& call, std::string_view key, bool fallback) {
  if (!call.args.is_object()) return fallback;
  auto found = call.args.find(key);
  if (found == call.args.end() || found->is_null()) return fallback;
  if (!found->is_boolean()) {
    return std::unexpected(
        rejection(key, command_name(call.key), json::invalid_type_text(*found, "a boolean")));
  }
  return found->get<bool>();
}

Result<bool> bool_arg(const Call& call, std::string_view key) {
  auto value = argument(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_boolean()) {
    return std::unexpected(invalid_arg(call, key, json::invalid_type_text(**value, "a boolean")));
  }
  return (*value)->get<bool>();
}

Result<std::int64_t> integer_arg(const Call& call, std::string_view key) {
  auto value = argument(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_number_integer()) {
    return std::unexpected(invalid_arg(call, key, json::invalid_type_text(**value, "an integer")));
  }
  // A value above the signed maximum would turn negative in the conversion: 9223372036854775807
  // passes, 9223372036854775808 is refused.
  if ((*value)->is_number_unsigned() &&
      (*value)->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(invalid_arg(call, key, json::invalid_type_text(**value, "an integer")));
  }
  return (*value)->get<std::int64_t>();
}

Result<std::vector<std::string>> text_list_arg(const Call& call, std::string_view key) {
  auto value = argument(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  const nlohmann::json& list = **value;
  if (!list.is_array()) {
    return std::unexpected(
        invalid_arg(call, key, json::invalid_type_text(list, "a sequence of strings")));
  }
  std::vector<std::string> out;
  out.reserve(list.size());
  // One item of another type rejects the whole list; an empty array gives an empty list.
  for (const auto& item : list) {
    if (!item.is_string()) {
      return std::unexpected(invalid_arg(call, key, json::invalid_type_text(item, "a string")));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key) {
  // std::nullopt here is a success that holds no text, not an error.
  if (!call.args.is_object()) return std::nullopt;
  auto found = call.args.find(key);
  if (found == call.args.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    return std::unexpected(invalid_arg(call, key, json::invalid_type_text(*found, "a string")));
  }
  return found->get<std::string>();
}

std::string invalid_arg(const Call& call, std::string_view key, std::string_view reason) {
  return rejection(key, command_name(call.key), reason);
}

}  // namespace trelmora::operations
