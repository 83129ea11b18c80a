/*
 * Passes a page's log record on to the program's log, after checking its level and message; a call
 * that fails either check writes nothing.
 */
#include "framework/services/log/log.hpp"

#include <array>

#include "framework/services/support/answers.hpp"

namespace trelmora::services {

void register_log(operations::Registry& registry, const Environment& environment) {
  using operations::Operation;
  registry.add(Operation{
      operations::operation_key("log", "log"), Operation::Runs::MainThread,
      [sink = environment.log](operations::Call call, operations::Responder respond) {
        // Listed from Trace to Error, the reverse of the LogLevel enum, so the page's number can't
        // simply be cast. Level 4 reads index 3, which is Warn.
        static constexpr std::array<LogLevel, 5> kLevels{
            LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error};
        auto level = operations::integer_arg(call, "level");
        if (!level) return respond(error_answer(level.error()));
        if (*level < 1 || *level > 5) {
          return respond(error_answer(operations::invalid_arg(
              call, "level", "unknown log level " + std::to_string(*level))));
        }
        auto message = operations::text_arg(call, "message");
        if (!message) return respond(error_answer(message.error()));
        // The range check above keeps the index within 0 to 4. With no log function set, the
        // record is dropped and the call still succeeds; calling an empty std::function would
        // throw.
        if (sink) sink(kLevels[static_cast<std::size_t>(*level - 1)], kPageLogTarget, *message);
        respond(null_answer());
      }});
}

}  // namespace trelmora::services
