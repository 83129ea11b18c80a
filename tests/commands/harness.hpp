// What the command tests share: a temporary home for the program's folders, and calls of the
// commands on a real runtime.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "app/commands/commands.hpp"
#include "app/runtime/runtime.hpp"
#include "common/temp_home.hpp"

namespace trelmora::commands::testing {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// What a call carries: a JSON argument value, or raw bytes in place of it.
using Arguments = std::variant<nlohmann::json, operations::Bytes>;
using operations::Bytes;
using operations::Response;

// One call of a command.
struct Call {
  bool handled = false;  // the name names a command
  bool answered_before_return = false;
  std::optional<Response> response;  // empty: not answered
};

// The commands registered as the program registers them, called as the bridge calls them: one
// lookup in the registry, then the handler on the thread its declaration names (the runtime's for
// the task commands).
class Dispatcher {
 public:
  Dispatcher() : Dispatcher(Context{}) {}
  explicit Dispatcher(Context context) : context_(std::move(context)) {
    context_.executor = runtime_.executor();
    register_commands(registry_, context_);
  }

  // Calls and waits for the answer (a generous guard against a hang, not a speed limit). A name
  // that names no command is answered at once with the lookup's error.
  Call call(std::string command, Arguments arguments) {
    Call call;
    auto operation = registry_.lookup(command);
    if (!operation) {
      call.answered_before_return = true;
      call.response = std::unexpected(operation.error());
      return call;
    }
    call.handled = true;
    operations::Call op_call;
    op_call.key = std::move(command);
    op_call.args = nlohmann::json::object();
    if (auto* json = std::get_if<nlohmann::json>(&arguments)) {
      op_call.args = std::move(*json);
    } else {
      op_call.body = std::get<Bytes>(std::move(arguments));
    }
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
    operations::run(
        **operation, std::move(op_call),
        [answer](Response response) { answer->set_value(std::move(response)); },
        runtime_.executor());
    call.answered_before_return =
        future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (future.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
      call.response = future.get();
    }
    return call;
  }

  const Context& context() const { return context_; }

 private:
  // Before the runtime: its threads are joined before the operations they run go.
  operations::Registry registry_;
  runtime::Runtime runtime_{2};
  Context context_;
};

inline Response ok(std::string json_text) {
  return operations::Payload::of_json(std::move(json_text));
}
inline Response error(std::string text) {
  return std::unexpected(std::move(text));
}

// Answers and results as readable text, for comparisons whose failures show what differed.
inline std::string shown(const Response& response) {
  return response ? "ok " + response->json : "error " + nlohmann::json(response.error()).dump();
}
inline std::string shown(const std::optional<Response>& response) {
  return response ? shown(*response) : "no answer";
}
inline std::string shown(const Result<std::string>& result) {
  return result ? "ok " + nlohmann::json(*result).dump()
                : "error " + nlohmann::json(result.error()).dump();
}

}  // namespace trelmora::commands::testing
