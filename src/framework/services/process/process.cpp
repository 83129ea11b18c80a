/*
 * Registers the restart operation. The handler holds the executable's path and the arguments as
 * they were at registration, checks both, and then tries to replace the running program.
 */
#include "framework/services/process/process.hpp"

#include "framework/services/support/answers.hpp"
#include "platform/launch.hpp"

namespace trelmora::services {

void register_process(operations::Registry& registry, const Environment& environment) {
  using operations::Operation;
  registry.add(Operation{operations::operation_key("process", "restart"),
                         Operation::Runs::MainThread,
                         [executable = platform::executable_path(), argv = environment.argv](
                             operations::Call, operations::Responder respond) {
                           if (!executable) return respond(error_answer(executable.error()));
                           if (argv.empty())
                             return respond(error_answer("the program's arguments are unknown"));
                           // A successful restart does not come back, so reaching the next line
                           // means failure; that is why error() is read without a test.
                           auto restarted = platform::restart_self(*executable, argv);
                           respond(error_answer(restarted.error()));
                         }});
}

}  // namespace trelmora::services
