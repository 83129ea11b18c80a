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

#include "lib/commands/commands.hpp"
#include "lib/runtime/runtime.hpp"

namespace trelmora::commands::testing {

namespace fs = std::filesystem;

// A fresh folder, removed at the end, with HOME and the XDG folders pointed into it.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "trelmora-commands-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "data");
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    fs::permissions(config_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path config_dir() const { return root_ / "config" / "Quillmere" / "Trelmora" / "Config"; }
  fs::path prefs_file() const { return config_dir() / "prefs.json"; }
  fs::path backup_file() const { return config_dir() / "prefs.json.bak"; }

 private:
  fs::path root_;
};

inline std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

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
