/*
 * Gathers the platform description into one JSON object and serves single members of it as
 * operations. Each handler builds the object afresh and picks its member by key, so nothing is
 * kept between calls.
 */
#include "framework/services/os/os.hpp"

#include "framework/services/support/answers.hpp"
#include "platform/os_info.hpp"

namespace trelmora::services {

nlohmann::json os_values() {
  const platform::OsInfo info = platform::os_info();
  return {
      {"platform", info.platform},
      {"type", info.os_type},
      {"version", info.version},
      {"arch", info.arch},
      {"family", info.family},
      {"exe_extension", info.exe_extension},
      {"eol", info.eol},
      {"locale", info.locale ? nlohmann::json(*info.locale) : nlohmann::json()},
  };
}

void register_os(operations::Registry& registry, const Environment&) {
  using operations::Operation;
  // Operation name first, key of os_values() second: "os_type" reads "type", the others share one
  // name. A key absent from that object would answer null rather than fail.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"platform", "platform"}, {"os_type", "type"},  {"version", "version"},
      {"arch", "arch"},         {"family", "family"}, {"exe_extension", "exe_extension"},
      {"locale", "locale"},
  };
  for (const auto& [operation, value] : names) {
    registry.add(
        Operation{operations::operation_key("os", operation), Operation::Runs::MainThread,
                  [value = std::string(value)](operations::Call, operations::Responder respond) {
                    respond(json_answer(os_values()[value]));
                  }});
  }
}

}  // namespace trelmora::services
