/*
 * Turns a command's payload into typed values, or into the error text that goes back to the
 * caller. Errors are built in two layers: argument_value gives a bare reason, and
 * read_text_argument wraps it with rejection_text. The preferences reader takes a value that has
 * already been looked up, so it knows neither key nor command.
 */
#include "app/commands/arguments.hpp"

#include "json/reader.hpp"

namespace trelmora::commands {

std::string rejection_text(std::string_view key, std::string_view command,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::expected<nlohmann::json, std::string> argument_value(const Arguments& arguments,
                                                          std::string_view command,
                                                          std::string_view key) {
  const auto* value = std::get_if<nlohmann::json>(&arguments);
  if (value == nullptr) {
    std::string reason = "command ";
    reason.append(command).append(" expected a value for key ").append(key);
    reason.append(" but the IPC call used a bytes payload");
    return std::unexpected(std::move(reason));
  }
  if (value->is_object()) {
    // A key that is present with a null value counts as found; a text argument then fails on its
    // type, not as missing.
    if (auto found = value->find(key); found != value->end()) return *found;
  }
  std::string reason = "command ";
  reason.append(command).append(" missing required key ").append(key);
  return std::unexpected(std::move(reason));
}

std::expected<std::string, std::string> read_text_argument(const Arguments& arguments,
                                                           std::string_view command,
                                                           std::string_view key) {
  auto value = argument_value(arguments, command, key);
  // With no `name` for greet this gives "invalid args `name` for command `greet`: command greet
  // missing required key name".
  if (!value) return std::unexpected(rejection_text(key, command, value.error()));
  if (!value->is_string()) {
    return std::unexpected(
        rejection_text(key, command, json::invalid_type_text(*value, "a borrowed string")));
  }
  return value->get<std::string>();
}

std::expected<prefs::Prefs, std::string> read_prefs_argument(const nlohmann::json& value) {
  // The lambda's stated return type brings all three branches to one Result, so the error is
  // handled in one place below.
  Result<prefs::Prefs> record = [&]() -> Result<prefs::Prefs> {
    if (value.is_object()) return prefs::prefs_from_json_object(value);
    if (value.is_array()) return prefs::prefs_from_json_array(value);
    return std::unexpected(json::invalid_type_text(value, "struct Prefs"));
  }();
  if (!record) return std::unexpected(record.error());
  return *std::move(record);
}

}  // namespace trelmora::commands
