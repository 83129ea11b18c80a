// What the command tests share: a temporary home for the program's folders, and calls of the
// dispatcher on a real runtime.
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

#include <gtest/gtest.h>

#include "app/commands/commands.hpp"
#include "app/runtime/runtime.hpp"
#include "common/temp_home.hpp"

namespace trelmora::commands::testing {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// One call through the dispatcher.
struct Call {
  bool handled = false;
  bool answered_before_return = false;
  std::optional<Response> response;  // empty: not answered
};

class Dispatcher {
 public:
  Dispatcher() : context_{runtime_.executor(), std::nullopt, std::nullopt} {}
  explicit Dispatcher(Context context) : context_(std::move(context)) {
    context_.executor = runtime_.executor();
  }

  // Invokes and waits for the answer (a generous guard against a hang, not a speed limit).
  Call call(std::string command, Arguments arguments, AppHandle app = {}) {
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
    Invocation invocation{std::move(command), std::move(arguments), std::move(app),
                          [answer](Response response) { answer->set_value(std::move(response)); }};
    Call call;
    call.handled = app_invoke_handler(context_, std::move(invocation));
    call.answered_before_return =
        future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (call.handled && future.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
      call.response = future.get();
    }
    return call;
  }

  const Context& context() const { return context_; }

 private:
  runtime::Runtime runtime_{2};
  Context context_;
};

inline Response ok(std::string json_text) {
  return Response(std::move(json_text));
}
inline Response error(std::string text) {
  return std::unexpected(nlohmann::json(std::move(text)));
}

// Answers and results as readable text, for comparisons whose failures show what differed.
inline std::string shown(const Response& response) {
  return response ? "ok " + *response : "error " + response.error().dump();
}
inline std::string shown(const std::optional<Response>& response) {
  return response ? shown(*response) : "no answer";
}
inline std::string shown(const std::expected<std::string, std::string>& result) {
  return result ? "ok " + nlohmann::json(*result).dump()
                : "error " + nlohmann::json(result.error()).dump();
}

}  // namespace trelmora::commands::testing
