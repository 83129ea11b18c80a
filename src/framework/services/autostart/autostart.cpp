/*
 * Lets a page read, write and remove the log-in entry through three operations that share one
 * entry name and keep no state between calls. Each handler owns copies of what it needs, taken at
 * registration, and turns the platform's result or error straight into the answer.
 */
#include "framework/services/autostart/autostart.hpp"

#include "framework/services/support/answers.hpp"
#include "platform/autostart.hpp"
#include "platform/launch.hpp"

namespace trelmora::services {

void register_autostart(operations::Registry& registry, const Environment& environment) {
  using operations::Call;
  using operations::Operation;
  using operations::Responder;
  const std::string name = environment.identifier;
  registry.add(Operation{operations::operation_key("autostart", "is_enabled"),
                         Operation::Runs::Runtime, [name](Call, Responder respond) {
                           auto enabled = platform::autostart_enabled(name);
                           respond(enabled ? json_answer(*enabled) : error_answer(enabled.error()));
                         }});
  // The executable's path is looked up once, at registration. If that fails, registration still
  // goes on, and the stored error is the answer to every later enable call, before anything is
  // written.
  registry.add(Operation{
      operations::operation_key("autostart", "enable"), Operation::Runs::Runtime,
      [name, display_name = environment.product_name, executable = platform::executable_path()](
          Call, Responder respond) {
        if (!executable) return respond(error_answer(executable.error()));
        const std::vector<std::string> args(kAutostartArguments.begin(), kAutostartArguments.end());
        respond(status_answer(platform::enable_autostart(name, display_name, *executable, args)));
      }});
  registry.add(Operation{operations::operation_key("autostart", "disable"),
                         Operation::Runs::Runtime, [name](Call, Responder respond) {
                           respond(status_answer(platform::disable_autostart(name)));
                         }});
}

}  // namespace trelmora::services
