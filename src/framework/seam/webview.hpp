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

struct WebViewHandlers {
  // A text the page posted with `window.__trelmora_ipc.postMessage(text)`.
  std::function<void(std::string_view text)> on_message;
  // A request on the program's scheme; must answer through the responder.
  std::function<void(SchemeRequest, SchemeResponder)> on_scheme_request;
};

// The scheme and host under which the embedded page is served: "app://localhost/".
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

class WebView {
 public:
  virtual ~WebView() = default;

  // Sets the handlers of messages and scheme requests; before the first load.
  virtual void set_handlers(WebViewHandlers handlers) = 0;
  // Adds a script that runs at the start of every document, before the page's own; before the
  // first load.
  virtual void add_init_script(std::string script) = 0;
  // Runs a script in the page's main frame and ignores its result. Scripts run in the order given.
  virtual void evaluate(std::string script) = 0;
  // The address of the page shown now ("app://localhost/"), or empty.
  virtual std::string current_url() const = 0;
  // Loads an address (app://localhost/index.html).
  virtual void load(std::string_view url) = 0;
  // Reloads the current page.
  virtual void reload() = 0;
};

}  // namespace trelmora::seam
