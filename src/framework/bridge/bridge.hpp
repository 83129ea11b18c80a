// The command bridge between the page and the program.
//
// The page posts each call as one JSON text {"id": <positive integer>, "cmd": <name>, "args":
// <object>}; calls that carry raw bytes come as a POST on the program's scheme instead
// (path "/__trelmora_ipc__", headers "Trelmora-Invoke" and "Trelmora-Args", percent-encoded, the
// bytes as the body), and a byte answer to such a call is that request's response. Bodies and
// answers of more than a mebibyte cross in parts, several requests at once (transfers.hpp). Every
// call is admitted at call time against the access grant (window label, webview label, origin); a
// program command goes to the program's handler, a "plugin:" key to the operation registry. The
// answer resolves or rejects the page's promise, always on the main thread.
//
// Texts: an unknown name is answered "Command {} not found", a refused one "Command {} not
// allowed by ACL". A message that is not JSON, has no usable id or is too large is dropped with
// one log line (it cannot be answered); one with an id but a wrong "cmd" or "args" is answered
// with an error naming what is wrong.
//
// Threads: every member is called on the main thread. Responders handed to operations and to the
// program's handler may be called from any thread; their answers are posted to the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "framework/access/grant.hpp"
#include "framework/assets/asset_table.hpp"
#include "framework/operations/registry.hpp"
#include "framework/seam/main_thread.hpp"
#include "framework/seam/webview.hpp"
#include "framework/seam/window.hpp"

namespace trelmora::bridge {

// The largest message the bridge reads; larger ones are dropped unanswered.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// The path of calls with raw bytes on the program's scheme.
inline constexpr std::string_view kIpcPath = "/__trelmora_ipc__";

// A call of one of the program's own commands, as the program's handler receives it.
struct ProgramCall {
  std::string command;
  std::variant<nlohmann::json, operations::Bytes> arguments;
  std::string window_label;
  // Answers once, from any thread: the result as JSON text, or the error value.
  std::function<void(std::expected<std::string, nlohmann::json>)> respond;
};

// Takes a call and answers it, or declines a name it does not know (returns false unanswered).
using ProgramHandler = std::function<bool(ProgramCall)>;

// A line for the program's log (dropped messages, for example).
using LogLine = std::function<void(std::string_view)>;

struct Setup {
  const access::AccessGrants* grants = nullptr;
  const operations::Registry* registry = nullptr;
  ProgramHandler program;
  seam::MainThread* main_thread = nullptr;
  boost::asio::any_io_executor executor;
  const assets::AssetTable* assets = nullptr;
  // The page's Content-Security-Policy; none is sent when empty.
  std::optional<std::string> csp;
  // {platform, type, version, ...}: what the page finds without a call.
  nlohmann::json os_info = nlohmann::json::object();
  LogLine log;
};

class Bridge {
 public:
  explicit Bridge(Setup setup);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The scripts to inject at document start, in order: the bridge itself with the
  // operating-system values, then the link interception.
  std::vector<std::string> init_scripts() const;

  // Connects a window's web view. `current_url` tells where its page comes from at the time of a
  // call (the origin of admission). The handlers to give the web view come back.
  seam::WebViewHandlers attach(std::string window_label, seam::Window* window, seam::WebView* view,
                               std::function<std::string()> current_url);

  // Delivers an event to every attached page.
  void emit(std::string_view event, const nlohmann::json& payload);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The script that settles call `id` in the page: kind 0 rejects with `value_json`, kind 1 resolves
// with it, kind 2 resolves with the bytes whose base64 text is `value_json` (a JSON string).
std::string answer_script(std::uint64_t id, int kind, std::string_view value_json);

}  // namespace trelmora::bridge
