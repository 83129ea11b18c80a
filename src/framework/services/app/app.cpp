/*
 * Answers two fixed texts, the version and the product name, each through its own main-thread
 * operation.
 */
#include "framework/services/app/app.hpp"

#include "framework/services/support/answers.hpp"

namespace trelmora::services {

void register_app(operations::Registry& registry, const Environment& environment) {
  using operations::Operation;
  for (auto [name, value] :
       {std::pair{"version", environment.version}, std::pair{"name", environment.product_name}}) {
    // The JSON text is built once here and copied into the handler, so later calls don't read the
    // environment.
    registry.add(Operation{
        operations::operation_key("app", name), Operation::Runs::MainThread,
        [answer = nlohmann::json(value)](operations::Call, operations::Responder respond) {
          respond(json_answer(answer));
        }});
  }
}

}  // namespace trelmora::services
