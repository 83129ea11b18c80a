// The command bridge between the page and the program.
//
// The page posts each call as one JSON text {"id": <positive integer>, "cmd": <name>, "args":
// <object>}, and with raw bytes of up to 256 KiB the bytes as base64 in "body"; calls with more
// bytes, or that want bytes back, come as a POST on the program's scheme instead
// (path "/__trelmora_ipc__", headers "Trelmora-Invoke" and "Trelmora-Args", percent-encoded, the
// bytes as the body), and a byte answer to such a call is that request's response. Bodies and
// answers of more than a mebibyte cross in parts, several requests at once (transfers.hpp). Every
// call is admitted at call time against the access grant (window label, webview label, origin),
// looked up in the operation registry, which holds the services' operations and the program's own
// commands alike, and handed to its handler on the thread its declaration names. The answer
// resolves or rejects the page's promise, always on the main thread.
//
// Only the top frame of the program's own page commands the program. Its calls reach the bridge
// through the carrier, a script in the bridge's world (seam::ScriptWorld::Bridge) of that frame
// alone, which holds the page key, a random text drawn at every start: every message starts with
// the key, and every request on the bridge's path carries it in the header "Trelmora-Key". A
// message without it is dropped with one log line; such a request is answered 403 ("Command {}
// not allowed by ACL" when it names a command) with one log line. Neither reaches a service. No
// frame inside the page may show a document of the program's scheme, and the page's documents
// are sent with "Content-Security-Policy: frame-ancestors 'none'" for web views that honour it
// on a custom scheme (WebKitGTK does not: there the frame check is what holds).
//
// Texts: an unknown name is answered "Command {} not found" (the registry's lookup), a refused one
// "Command {} not allowed by ACL". A message that is not JSON, has no usable id or is too large is
// dropped with one log line (it cannot be answered); one with an id but a wrong "cmd" or "args" is
// answered with an error naming what is wrong.
//
// Threads: every member is called on the main thread. Responders handed to operations may be
// called from any thread; their answers are posted to the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// The header of a request on that path that carries the page key (lower case, as requests have it).
inline constexpr std::string_view kKeyHeader = "trelmora-key";

// A line for the program's log (dropped messages, for example).
using LogLine = std::function<void(std::string_view)>;

struct Setup {
  const access::AccessGrants* grants = nullptr;
  // Every operation and command the page may call (required).
  const operations::Registry* registry = nullptr;
  seam::MainThread* main_thread = nullptr;
  // The asynchronous runtime, where operations declared to run there run.
  boost::asio::any_io_executor executor;
  const assets::AssetTable* assets = nullptr;
  // The page's Content-Security-Policy beside the frame-ancestors directive, which is always sent.
  std::optional<std::string> csp;
  // The page key; drawn at random when empty (tests give their own).
  std::string page_key;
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

  // The scripts to inject at document start, in order: the carrier with the page key (in the
  // bridge's world), the bridge itself with the operating-system values, then the link
  // interception (both beside the page's scripts).
  std::vector<seam::InitScript> init_scripts() const;

  // Connects a window's web view. `current_url` tells where its page comes from at the time of a
  // call (the origin of admission). The handlers to give the web view come back: their
  // frame_may_show refuses every document of the program's scheme; their page_may_show lets the
  // top frame show the program's page (kPageOrigin) alone and logs one line naming each address
  // it refuses ("Refused to show {} in window {}: it shows only the program's page", the address
  // cut to 256 bytes); their on_new_window logs one line for each request ("Refused to open a new
  // window for {} from window {}"); their on_refused logs one line for each of the web view's own
  // refusals, addresses and offered types cut like the others: "Refused a drop of {types} in
  // window {}: the window takes no drops", "Refused to ask for credentials for {} in window {}",
  // "Refused to open a file chooser in window {}", "Refused to go back or forward to {} in window
  // {}: its page stays", "Refused a frame's connection to {} in window {}: only the program's page
  // connects to the relay". on_process_ended is left to the caller.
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
