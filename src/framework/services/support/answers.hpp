// Answers and argument readings shared by the services.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "framework/operations/registry.hpp"

namespace trelmora::services {

// A success without value: JSON null.
operations::Response null_answer();
// A success with this JSON value.
operations::Response json_answer(const nlohmann::json& value);
// A failure with this text, which the page receives as a JSON string.
operations::Response error_answer(std::string text);
// Null for success, the text otherwise.
operations::Response status_answer(const Result<void>& status);

// The path argument `key` as the file services take it: an absolute path without NUL characters,
// lexically normalised ("." and ".." resolved by name, so the path checked is the path used).
// Failures: the argument rejection for a missing or non-text value, "path must be absolute: {}"
// for a relative or empty one, "path contains a NUL character" for a NUL.
Result<std::filesystem::path> absolute_path_arg(const operations::Call& call, std::string_view key);

}  // namespace trelmora::services
