/*
 * Turns the outcomes of service calls into responses and reads path arguments. Successes become
 * JSON payload text, failures travel as the unexpected side of the response, so handlers pass on
 * either kind the same way.
 */
#include "framework/services/support/answers.hpp"

#include "base/result.hpp"

namespace trelmora::services {

operations::Response null_answer() {
  return operations::Payload::of_json("null");
}

// Written without line breaks or indentation; with its default strict handling dump() would throw
// on invalid UTF-8.
operations::Response json_answer(const nlohmann::json& value) {
  // Texts from outside (file names, folders) may hold bytes that are not UTF-8: they become U+FFFD.
  return operations::Payload::of_json(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

operations::Response error_answer(std::string text) {
  return std::unexpected(std::move(text));
}

operations::Response status_answer(const Result<void>& status) {
  return status ? null_answer() : error_answer(status.error());
}

Result<std::filesystem::path> absolute_path_arg(const operations::Call& call,
                                                std::string_view key) {
  auto text = operations::text_arg(call, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->find('\0') != std::string::npos) {
    return std::unexpected(operations::invalid_arg(call, key, "path contains a NUL character"));
  }
  std::filesystem::path path(*text);
  if (!path.is_absolute()) return std::unexpected("path must be absolute: " + *text);
  // By name only: "/a/../b" becomes "/b" even when "/a" is a symbolic link.
  return path.lexically_normal();
}

}  // namespace trelmora::services
