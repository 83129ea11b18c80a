// The web view as the rest of the program sees it: one narrow interface that a toolkit backend
// implements (WebKitGTK through wxWidgets here, WebView2 later). Nothing behind it is visible to
// the bridge, the services or the application code.
//
// Threads: every member is called on the main thread only. The handlers given at creation are
// called on the main thread too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trelmora::seam {

// One request of the page to the program's own scheme (app://localhost/...).
struct SchemeRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the address's path with its query, e.g. "/_app/start.js" or "/"
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::uint8_t> body;              // empty for GET
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> body;
};

// Answers one scheme request exactly once, on the main thread or from any thread (the backend
// hands an answer from another thread over to the main thread itself).
using SchemeResponder = std::function<void(SchemeResponse)>;

// Why the web view's content process ended.
enum class ProcessEnd {
  Crashed,      // it crashed or was killed
  MemoryLimit,  // it went past its memory limit
  Ended,        // the program ended it
};

// What the web view refuses of itself, whoever asks: nothing of it happens, and each refusal is
// reported once through WebViewHandlers::on_refused.
enum class Refusal {
  Drop,            // something dragged onto the view; detail: the types it offers, ", " between
  Authentication,  // a request for credentials (Basic, Digest, ...); detail: the address asking
  FileChooser,     // a file chooser; detail: empty
  HistoryMove,     // a back or forward move of the top frame; detail: the address it would show
  PagePort,        // a connection to the page's reserved port (reserve_port_for_page) from any
                   // document but the top frame; detail: the address
};

struct WebViewHandlers {
  // A text posted to the message handler "__trelmora_ipc", which exists only in the bridge's
  // world (ScriptWorld::Bridge).
  std::function<void(std::string_view text)> on_message;
  // A request on the program's scheme, from the page or from any frame inside it (the backend
  // cannot tell them apart); must answer through the responder.
  std::function<void(SchemeRequest, SchemeResponder)> on_scheme_request;
  // Whether a frame inside the page may show the document at `url`. Asked for the document of
  // every frame but the top one, once its answer has arrived; a refused frame stays empty.
  std::function<bool(std::string_view url)> frame_may_show;
  // Whether the top frame may show the document at `url`: asked for every document the top frame
  // would show, whoever starts its load (a frame, a link or form aimed at the top, a script, a
  // redirect, a refresh), except the empty document the web view shows before its first load. A
  // refused load leaves the top frame's page where it is and as it is; nothing is shown instead.
  std::function<bool(std::string_view url)> page_may_show;
  // A request for a new window (a script's window.open, a link or form aimed at a new window, a
  // middle click on a link), from the page or any frame in it, for `url` (empty when it names
  // none). The web view opens no window and makes no other web view; this only reports it.
  std::function<void(std::string_view url)> on_new_window;
  // The web view's content process ended: the page is gone and the view stays empty until an
  // address is loaded again.
  std::function<void(ProcessEnd why)> on_process_ended;
  // One refusal of the view's own (see Refusal).
  std::function<void(Refusal what, std::string_view detail)> on_refused;
};

// Where a script injected at document start runs. Both kinds run only in the top frame, and only
// while it shows a page of kPageOrigin.
enum class ScriptWorld {
  Page,    // beside the page's own scripts, sharing their globals
  Bridge,  // in a world of its own: the page's scripts and frames cannot read its values, and
           // only this world sees the message handler
};

struct InitScript {
  ScriptWorld world = ScriptWorld::Page;
  std::string source;
};

// The scheme and host under which the embedded page is served: "app://localhost/".
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

class WebView {
 public:
  virtual ~WebView() = default;

  // Sets the handlers of messages and scheme requests; before the first load.
  virtual void set_handlers(WebViewHandlers handlers) = 0;
  // Adds a script that runs at the start of every document of the top frame, before the page's
  // own; before the first load.
  virtual void add_init_script(InitScript script) = 0;
  // Runs a script in the page's main frame and ignores its result. Scripts run in the order given.
  virtual void evaluate(std::string script) = 0;
  // The address of the page shown now ("app://localhost/"), or empty.
  virtual std::string current_url() const = 0;
  // Reserves a port to the top frame: from then on no other document in the view (a frame at any
  // depth, sandboxed or not, of any origin) connects to `port` on any host by any scheme (ws,
  // wss, http, https); each attempt is refused and reported. Before the first load, which waits
  // until the reservation holds.
  virtual void reserve_port_for_page(unsigned short port) = 0;
  // Loads an address (app://localhost/index.html). A javascript: address is never run: it goes
  // to page_may_show, like every address, and is loaded only if that lets it.
  virtual void load(std::string_view url) = 0;
  // Reloads the current page.
  virtual void reload() = 0;
};

}  // namespace trelmora::seam
