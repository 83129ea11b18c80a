// Reading a command's arguments from the invocation, with the bridge's exact rejection texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/commands.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string rejection_text(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key`, or the reason it cannot be had: the bytes-payload reason, or the
// missing-key reason (an argument value that is not an object has no keys).
std::expected<nlohmann::json, std::string> argument_value(const Arguments& arguments,
                                                          std::string_view command,
                                                          std::string_view key);

// A text argument, or the whole rejection text. Only a JSON string is accepted; any other value
// fails with "invalid type: {}, expected a borrowed string".
std::expected<std::string, std::string> read_text_argument(const Arguments& arguments,
                                                           std::string_view command,
                                                           std::string_view key);

// The `prefs` value of `save_prefs`: an object by key, an array by position; any other value
// fails with "invalid type: {}, expected struct Prefs". The error is the reason (the reader's
// text), not yet the rejection.
std::expected<prefs::Prefs, std::string> read_prefs_argument(const nlohmann::json& value);

}  // namespace trelmora::commands
