/*
 * Takes calls from the page by two routes, messages and scheme requests, and funnels both into
 * State::dispatch, which admits the call, looks up its operation and runs it. The Route that
 * travels with a call remembers how to answer: deliver evaluates a script in the web view for a
 * message, or fills the response of a scheme request. State holds the setup, the attached views
 * and the transfers under way, and belongs to the main thread. Handlers and responders hold it
 * weakly, so work that outlives the Bridge finds nothing to lock. attach must run before a label's
 * messages or bridge-path requests can be served.
 */
#include "framework/bridge/bridge.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <variant>

#include <sodium.h>

#include "base/result.hpp"
#include "framework/access/admission.hpp"
#include "framework/bridge/transfers.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/utf8.hpp"

namespace trelmora::bridge {

// The first two texts must end in an expression that can be called, because init_scripts appends
// an argument in parentheses to each. The third is injected as it stands.
std::string_view carrier_script_source();
std::string_view bridge_script_source();
std::string_view links_script_source();

namespace {

using operations::Payload;
using operations::Response;

// Where an answer goes: back into the page as a script, or out as the scheme request's response.
struct MessageRoute {
  // The id the page chose for its call; answer_script writes it back so that the page can match
  // the answer to the call.
  std::uint64_t id;
};
using SchemeRoute = seam::SchemeResponder;
using Route = std::variant<MessageRoute, SchemeRoute>;

// The quotes are part of the result, so it can stand directly as a value in a script or as a whole
// JSON body.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string base64(const operations::Bytes& bytes) {
  // The length macro counts a terminating NUL: 4 bytes need 8 characters with padding, so 9 are
  // reserved here and the last one is cut off below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<operations::Bytes> from_base64(const std::string& text) {
  // Room for the largest possible result, with 3 bytes to spare for a length that is not a
  // multiple of four. "QUJDRA==" has 8 characters, so 9 bytes are reserved, 4 are written, and the
  // final resize cuts to those 4.
  operations::Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With no set of ignored characters and no end pointer, libsodium refuses a text with a space, a
  // line break or anything left over, instead of decoding only its beginning.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Percent-decoding of the scheme route's headers; nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    // Both digits must be there before from_chars gets a range of two characters: "%41" passes,
    // while "%4" at the end of the text is malformed.
    if (i + 2 >= text.size()) return std::nullopt;
    // from_chars stops quietly at the first character that is no digit, so "%4G" would read as 4.
    // Comparing the end pointer makes sure both digits were used.
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc{} || end != text.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    // Skips the two digits; the loop's own step then passes the last of the three characters.
    i += 2;
  }
  return out;
}

Result<nlohmann::json> parse_json(std::string_view text) {
  json::Reader reader(text);
  auto value = reader.read_value();
  if (!value) return std::unexpected(value.error());
  // Reading a value and finishing the text can fail separately: a text whose first value reads
  // well may still be refused for what follows it.
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return std::move(*value);
}

// A positive integer that JavaScript represents exactly.
std::optional<std::uint64_t> message_id(const nlohmann::json& message) {
  auto found = message.find("id");
  if (found == message.end() || !found->is_number_integer()) return std::nullopt;
  // The JSON library stores integers as signed or unsigned, so each kind is read in its own type
  // and no value wraps before the range check. 9007199254740992 (2^53) is accepted and the next
  // integer is not; zero, negative numbers and fractions give nothing.
  if (found->is_number_unsigned()) {
    auto id = found->get<std::uint64_t>();
    if (id >= 1 && id <= (std::uint64_t{1} << 53)) return id;
    return std::nullopt;
  }
  auto id = found->get<std::int64_t>();
  if (id >= 1 && id <= (std::int64_t{1} << 53)) return static_cast<std::uint64_t>(id);
  return std::nullopt;
}

bool local_origin(std::string_view url) {
  // A bare prefix test would also accept a longer host name that merely begins with the page's
  // origin. What follows the origin must therefore be nothing, a path, a query or a fragment; a
  // "." or a ":" there makes the address remote.
  return url == seam::kPageOrigin ||
         (url.starts_with(seam::kPageOrigin) && url.size() > seam::kPageOrigin.size() &&
          (url[seam::kPageOrigin.size()] == '/' || url[seam::kPageOrigin.size()] == '?' ||
           url[seam::kPageOrigin.size()] == '#'));
}

// 32 random bytes as 64 hexadecimal digits.
std::string draw_page_key() {
  // sodium_init returns a negative number only on failure, and 1 when it has already run, so
  // repeated calls are fine. Without a working random source there can be no page key, and the
  // program stops.
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Compares in a time that does not depend on where the texts differ.
bool same_key(std::string_view given, std::string_view key) {
  // The lengths must be compared first, because sodium_memcmp reads key.size() bytes from both
  // texts. Only the length can show in the timing, not the content.
  return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

// An address as a log line shows it: at most 256 bytes, cut before a whole character.
std::string shown_address(std::string_view url) {
  constexpr std::size_t kShown = 256;
  if (url.size() <= kShown) return std::string(url);
  // The dots come on top of the 256 bytes and mark a shortened address; one of exactly 256 bytes
  // is shown whole.
  return std::string(text::utf8_prefix(url, kShown)) + "...";
}

// The log line of one of the web view's own refusals.
std::string refusal_line(seam::Refusal what, std::string_view detail,
                         std::string_view window_label) {
  const std::string window = " in window " + std::string(window_label);
  switch (what) {
    case seam::Refusal::Drop:
      return "Refused a drop of " + shown_address(detail.empty() ? "nothing" : detail) + window +
             ": the window takes no drops";
    case seam::Refusal::Authentication:
      return "Refused to ask for credentials for " + shown_address(detail) + window;
    case seam::Refusal::FileChooser:
      return "Refused to open a file chooser" + window;
    case seam::Refusal::HistoryMove:
      return "Refused to go back or forward to " + shown_address(detail) + window +
             ": its page stays";
    case seam::Refusal::PagePort:
      return "Refused a frame's connection to " + shown_address(detail) + window +
             ": only the program's page connects to the relay";
  }
  // Reached only for a value that none of the cases names, so that every refusal still yields a
  // line.
  return "Refused a request" + window;
}

// Whether `url` names a document of the program's own scheme (any host of it: the scheme serves
// the page under every host).
bool on_page_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // The first colon must sit exactly where the scheme's name would end, which also rules out an
  // address without a colon and keeps the loop within both texts. The loop lowers only the
  // address's letters, since schemes ignore case, and so relies on kPageScheme being lower case.
  if (colon != seam::kPageScheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != seam::kPageScheme[i]) return false;
  }
  return true;
}

// An error value of the bridge's path: a JSON string.
seam::SchemeResponse error_response(int status, const std::string& text) {
  seam::SchemeResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = to_bytes(json::to_compact(nlohmann::json(text)));
  return response;
}

seam::SchemeResponse text_response(int status, std::string_view text) {
  seam::SchemeResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = to_bytes(text);
  return response;
}

}  // namespace

// Must be owned by a shared_ptr, as the Bridge constructor arranges, or weak_from_this would give
// pointers that never lock.
struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
  // One connected web view. The window and view pointers are not owned, and deliver and emit call
  // through the view, so it must stay valid for as long as either can reach it.
  struct Attached {
    std::string label;
    seam::Window* window = nullptr;
    seam::WebView* view = nullptr;
    std::function<std::string()> current_url;
  };

  Setup setup;
  std::vector<Attached> views;
  // Parts of uploads and downloads still under way, handed in and taken out under the label of the
  // window they belong to.
  Transfers transfers;

  void log(std::string_view line) const {
    if (setup.log) setup.log(line);
  }

  // The first entry wins if a label was attached twice. The pointer leads into the vector and is
  // good only until the next attach, so work that waits keeps the label and looks it up again.
  const Attached* find(std::string_view label) const {
    for (const auto& attached : views) {
      if (attached.label == label) return &attached;
    }
    return nullptr;
  }

  // Delivers an answer on the main thread; dropped when the bridge or the web view is gone.
  void deliver(const std::string& label, const Route& route, Response response) {
    if (const auto* scheme = std::get_if<SchemeRoute>(&route)) {
      seam::SchemeResponse out;
      if (!response) {
        out.status = 400;
        out.content_type = "application/json";
        out.body = to_bytes(json_string(response.error()));
      } else if (response->is_bytes) {
        out.content_type = "application/octet-stream";
        auto answer = transfers.offer(label, std::move(response->bytes));
        out.body = std::move(answer.bytes);
        out.headers = std::move(answer.headers);
      } else {
        out.content_type = "application/json";
        out.body = to_bytes(response->json);
      }
      (*scheme)(std::move(out));
      return;
    }
    // Only the message route needs the view; a scheme request was answered above through its own
    // responder, whether or not the label is attached.
    const auto* attached = find(label);
    if (attached == nullptr) return;
    const std::uint64_t id = std::get<MessageRoute>(route).id;
    if (!response) {
      attached->view->evaluate(answer_script(id, 0, json_string(response.error())));
    } else if (response->is_bytes) {
      // A script can carry only text, so bytes travel as base64 and kind 2 tells the page to
      // decode them.
      attached->view->evaluate(answer_script(id, 2, json_string(base64(response->bytes))));
    } else {
      attached->view->evaluate(answer_script(id, 1, response->json));
    }
  }

  // A responder callable once from any thread; the answer travels to the main thread.
  operations::Responder responder(std::string label, Route route) {
    // The weak pointer keeps a slow operation from holding the state alive. It is locked only
    // inside the posted task, so the calling thread never touches the state. The main thread's
    // pointer is copied out for the same reason and must outlive every responder. Both lambdas
    // move their captures out, hence the single call.
    std::weak_ptr<State> weak = weak_from_this();
    seam::MainThread* main_thread = setup.main_thread;
    return [weak, main_thread, label = std::move(label),
            route = std::move(route)](Response response) mutable {
      main_thread->post([weak, label = std::move(label), route = std::move(route),
                         response = std::move(response)]() mutable {
        if (auto state = weak.lock()) state->deliver(label, route, std::move(response));
      });
    };
  }

  void dispatch(const Attached& attached, std::string cmd, nlohmann::json args,
                operations::Bytes body, Route route) {
    auto respond = responder(attached.label, std::move(route));
    // Asked anew for every call, since the view may have moved to another address since it was
    // attached. Without a callback the address is empty, which counts as a remote origin and not
    // as the local page.
    const std::string url = attached.current_url ? attached.current_url() : std::string();
    const access::Origin origin =
        local_origin(url) ? access::Origin::local_page() : access::Origin::remote(url);
    // The label is given twice, once for the window and once for the web view, because each window
    // here has one view of the same name.
    auto admission =
        access::admit(*setup.grants, access::Call{cmd, attached.label, attached.label, origin});
    if (!admission) return respond(std::unexpected(std::move(admission.error())));
    // Such a call is admitted but has no operation to run, so it is answered with null before the
    // registry is asked.
    if (admission->route == access::Admission::Route::BridgeInternal) {
      return respond(Payload::of_json("null"));
    }
    auto operation = setup.registry->lookup(cmd);
    if (!operation) return respond(std::unexpected(std::move(operation.error())));

    operations::Call call;
    // cmd may be moved only from here on: admission and lookup above both read it.
    call.key = std::move(cmd);
    // Handlers get an empty object where the caller sent null, for example through a
    // "Trelmora-Args" header that reads "null".
    call.args = args.is_null() ? nlohmann::json::object() : std::move(args);
    call.body = std::move(body);
    call.admission = std::move(*admission);
    call.window_label = attached.label;
    call.window = attached.window;
    operations::run(**operation, std::move(call), std::move(respond), setup.executor);
  }

  void on_message(const std::string& label, std::string_view text) {
    const Attached* attached = find(label);
    if (attached == nullptr) return;
    const std::string& key = setup.page_key;
    // The key is checked before the size and before any parsing, so a text from elsewhere costs
    // only a comparison and a log line. substr shortens itself for a text smaller than the key,
    // which then fails on length.
    if (!same_key(text.substr(0, key.size()), key)) {
      log("Dropped a message from window " + label + " that does not come from its page");
      return;
    }
    text.remove_prefix(key.size());
    // Measured after the key is removed, so the limit applies to the JSON alone; a text of exactly
    // kMaxMessageBytes is still read.
    if (text.size() > kMaxMessageBytes) {
      log("Dropped a message of " + std::to_string(text.size()) + " bytes from window " + label +
          ": larger than the bridge reads");
      return;
    }
    auto message = parse_json(text);
    if (!message) {
      log("Dropped a message from window " + label + " that is not JSON: " + message.error());
      return;
    }
    if (!message->is_object()) {
      log("Dropped a message from window " + label + " that is not an object");
      return;
    }
    auto id = message_id(*message);
    if (!id) {
      log("Dropped a message from window " + label + " without a usable \"id\"");
      return;
    }
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) {
      // From here on the id is known, so mistakes are answered and no longer just logged. Even
      // this error goes through a responder and reaches the page in a later main-thread task, not
      // from inside the handler.
      responder(label,
                MessageRoute{*id})(std::unexpected("invalid message: \"cmd\" must be a string"));
      return;
    }
    nlohmann::json args = nlohmann::json::object();
    if (auto found = message->find("args"); found != message->end() && !found->is_null()) {
      args = std::move(*found);
    }
    // A small body of raw bytes rides in the message as base64.
    operations::Bytes body;
    if (auto found = message->find("body"); found != message->end()) {
      // Unlike "args", a "body" of null is an error: leaving the member out is the way to send no
      // bytes. An empty string decodes to an empty body.
      auto bytes =
          found->is_string() ? from_base64(found->get_ref<const std::string&>()) : std::nullopt;
      if (!bytes) {
        responder(label, MessageRoute{*id})(
            std::unexpected("invalid message: \"body\" must be base64 text"));
        return;
      }
      body = std::move(*bytes);
    }
    dispatch(*attached, cmd->get<std::string>(), std::move(args), std::move(body),
             MessageRoute{*id});
  }

  void on_scheme_request(const std::string& label, seam::SchemeRequest request,
                         seam::SchemeResponder respond) {
    std::string_view path = request.path;
    // Only the path chooses between bridge and assets. The request itself keeps its query, which
    // serve_download_part reads later.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
      path = path.substr(0, cut);
    }
    // Comes before the method check, because the bridge's path takes POST while the assets take
    // only GET and HEAD.
    if (path == kIpcPath) {
      on_ipc_request(label, std::move(request), std::move(respond));
      return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      respond(text_response(405, "Method Not Allowed"));
      return;
    }
    auto served = setup.assets ? setup.assets->serve(path) : std::nullopt;
    if (!served) {
      respond(text_response(404, "Not Found"));
      return;
    }
    seam::SchemeResponse response;
    response.content_type = std::string(served->content_type);
    if (served->content_type.starts_with("text/html")) {
      // A configured policy comes first and the frame rule is joined with "; ", so "default-src
      // 'self'" becomes "default-src 'self'; frame-ancestors 'none'". Without one the frame rule
      // stands alone.
      response.headers["Content-Security-Policy"] =
          (setup.csp ? *setup.csp + "; " : std::string()) + "frame-ancestors 'none'";
    }
    response.body = std::move(served->bytes);
    respond(std::move(response));
  }

  void on_ipc_request(const std::string& label, seam::SchemeRequest request,
                      seam::SchemeResponder respond) {
    const Attached* attached = find(label);
    if (attached == nullptr) return respond(error_response(400, "unknown window"));
    auto header = [&](std::string_view name) -> std::optional<std::string> {
      auto found = request.headers.find(std::string(name));
      if (found == request.headers.end()) return std::nullopt;
      return percent_decode(found->second);
    };
    // Decoded ahead of the key check only so that a refusal can name the command; nothing acts on
    // it until the key has matched.
    auto cmd = header("trelmora-invoke");
    if (auto key = request.headers.find(std::string(kKeyHeader));
        key == request.headers.end() || !same_key(key->second, setup.page_key)) {
      log("Refused a request on the bridge's path from window " + label +
          " that does not come from its page");
      return respond(error_response(
          403, cmd && !cmd->empty() ? "Command " + *cmd + " not allowed by ACL"
                                    : "not allowed: the request does not come from the page"));
    }
    // Downloads are fetched by GET, after the key check like everything else on this path. The
    // path is passed as a view into the request, which lives until this call returns.
    if (request.method == "GET") return serve_download_part(label, request.path, respond);
    if (request.method != "POST") {
      return respond(error_response(400, "invalid call: POST expected"));
    }
    auto part = upload_part_of(request.headers);
    // Two levels: no value means an ordinary call in one piece, and a value holding an error means
    // the upload headers were there but unusable.
    if (part && !*part) return respond(error_response(400, part->error()));
    // The two sides must agree. Part 0 without a command gives true against false, and part 3 with
    // one gives false against true; both are answered 400.
    if (part && ((**part).index == 0) != cmd.has_value()) {
      return respond(
          error_response(400, "invalid call: part 0 of an upload carries the call, no other"));
    }
    if (part && (**part).index != 0) {
      auto added = transfers.add_part(label, std::move(**part), std::move(request.body));
      // A later part gets only an empty 204 as a receipt. The result of the call itself goes to
      // the request that brought part 0.
      return respond(added ? seam::SchemeResponse{204, {}, {}, {}}
                           : error_response(400, added.error()));
    }

    // Also catches part 0 with an empty command header, which the check above lets through because
    // the header is present.
    if (!cmd || cmd->empty()) return respond(error_response(400, "invalid call: no command named"));
    nlohmann::json args = nlohmann::json::object();
    if (auto text = header("trelmora-args"); text && !text->empty()) {
      auto parsed = parse_json(*text);
      if (!parsed) {
        return respond(
            error_response(400, "invalid call: arguments are not JSON: " + parsed.error()));
      }
      args = std::move(*parsed);
    }
    if (!part) {
      return dispatch(*attached, std::move(*cmd), std::move(args), std::move(request.body),
                      std::move(respond));
    }
    // Part 0 of an upload: the call waits for the other parts.
    std::weak_ptr<State> weak = weak_from_this();
    // May run long after this method has returned, so it keeps the label and not the Attached
    // pointer, which a later attach could leave dangling. If the bridge has gone by then, the
    // request is still answered, as an unknown window. The command, arguments and responder are
    // moved out, so it can run only once.
    auto whole = [weak, label, cmd = std::move(*cmd), args = std::move(args),
                  respond](Result<Bytes> body) mutable {
      auto state = weak.lock();
      const Attached* attached = state ? state->find(label) : nullptr;
      if (!body) return respond(error_response(400, body.error()));
      if (attached == nullptr) return respond(error_response(400, "unknown window"));
      state->dispatch(*attached, std::move(cmd), std::move(args), std::move(*body),
                      std::move(respond));
    };
    // An error has already answered the call through `whole`.
    (void)transfers.add_part(label, std::move(**part), std::move(request.body), std::move(whole));
  }

  // GET <bridge path>?download=<id>&part=<index>: one part of a download, once.
  void serve_download_part(const std::string& label, std::string_view path,
                           const seam::SchemeResponder& respond) {
    const auto mark = path.find('?');
    std::string_view query = mark == std::string_view::npos ? "" : path.substr(mark + 1);
    std::string_view id, index_text;
    while (!query.empty()) {
      std::string_view pair = query.substr(0, query.find('&'));
      // Removes the pair and its "&", limited to what is left because the last pair has none. For
      // "download=7&part=2" the first round removes 11 characters, and the second all 6 that
      // remain.
      query.remove_prefix(std::min(query.size(), pair.size() + 1));
      if (pair.starts_with("download=")) id = pair.substr(9);
      if (pair.starts_with("part=")) index_text = pair.substr(5);
    }
    std::size_t index = 0;
    auto [end, ec] =
        std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
    std::optional<Bytes> bytes;
    // The number must fill the whole value, so "2x" is refused, and a missing part gives an empty
    // range that from_chars reports as invalid. These cases and an unknown part share the one 404
    // below.
    if (!id.empty() && ec == std::errc{} && end == index_text.data() + index_text.size()) {
      bytes = transfers.take(label, id, index);
    }
    if (!bytes) return respond(error_response(404, "no such part of a download"));
    seam::SchemeResponse response;
    response.content_type = "application/octet-stream";
    response.body = std::move(*bytes);
    respond(std::move(response));
  }
};

Bridge::Bridge(Setup setup) : state_(std::make_shared<State>()) {
  state_->setup = std::move(setup);
  // Settled before init_scripts can be called, so the carrier and the checks on incoming calls use
  // the same key for the life of the bridge.
  if (state_->setup.page_key.empty()) state_->setup.page_key = draw_page_key();
}

Bridge::~Bridge() = default;

std::vector<seam::InitScript> Bridge::init_scripts() const {
  std::string carrier(carrier_script_source());
  // The key goes only into the script for the bridge's world. The two scripts for the page's world
  // run beside the page's own code and must not contain it.
  carrier.append("(").append(json_string(state_->setup.page_key)).append(");\n");
  std::string bridge(bridge_script_source());
  bridge.append("(").append(json::to_compact(state_->setup.os_info)).append(");\n");
  return {{seam::ScriptWorld::Bridge, std::move(carrier)},
          {seam::ScriptWorld::Page, std::move(bridge)},
          {seam::ScriptWorld::Page, std::string(links_script_source())}};
}

seam::WebViewHandlers Bridge::attach(std::string window_label, seam::Window* window,
                                     seam::WebView* view,
                                     std::function<std::string()> current_url) {
  // The label is copied here and into the handlers, which find this entry by it on each call;
  // labels should therefore be unique.
  state_->views.push_back({window_label, window, view, std::move(current_url)});
  std::weak_ptr<State> weak = state_;
  seam::WebViewHandlers handlers;
  handlers.on_message = [weak, window_label](std::string_view text) {
    if (auto state = weak.lock()) state->on_message(window_label, text);
  };
  handlers.on_scheme_request = [weak, window_label](seam::SchemeRequest request,
                                                    seam::SchemeResponder respond) {
    if (auto state = weak.lock()) {
      state->on_scheme_request(window_label, std::move(request), std::move(respond));
    } else {
      // A request waits for its responder, so it is answered even after the bridge has gone,
      // whereas a late message can simply be ignored.
      respond(text_response(503, "Service Unavailable"));
    }
  };
  handlers.frame_may_show = [](std::string_view url) { return !on_page_scheme(url); };
  handlers.page_may_show = [weak, window_label](std::string_view url) {
    // Decided before the state is locked, so the rule holds without the bridge too: the page's own
    // addresses stay allowed and others stay refused, only without the log line.
    if (local_origin(url)) return true;
    if (auto state = weak.lock()) {
      state->log("Refused to show " + shown_address(url) + " in window " + window_label +
                 ": it shows only the program's page");
    }
    return false;
  };
  handlers.on_new_window = [weak, window_label](std::string_view url) {
    if (auto state = weak.lock()) {
      state->log("Refused to open a new window" +
                 (url.empty() ? std::string() : " for " + shown_address(url)) + " from window " +
                 window_label);
    }
  };
  handlers.on_refused = [weak, window_label](seam::Refusal what, std::string_view detail) {
    if (auto state = weak.lock()) state->log(refusal_line(what, detail, window_label));
  };
  return handlers;
}

void Bridge::emit(std::string_view event, const nlohmann::json& payload) {
  // The guard before && makes the script do nothing in a document where the page's bridge object
  // does not exist, instead of throwing.
  std::string script = "window.__TRELMORA__&&window.__TRELMORA__.__emit(";
  // Written as a JSON string, so a quote or backslash in the event's name cannot end the literal
  // early.
  json::append_string(script, event);
  script.append(",").append(json::to_compact(payload)).append(");");
  for (const auto& attached : state_->views) attached.view->evaluate(script);
}

std::string answer_script(std::uint64_t id, int kind, std::string_view value_json) {
  // value_json goes in unescaped and must already be valid JSON. For id 7, kind 1 and "null" the
  // call ends in __answer(7,1,null);
  std::string script = "window.__TRELMORA__&&window.__TRELMORA__.__answer(";
  script.append(std::to_string(id)).append(",").append(std::to_string(kind)).append(",");
  script.append(value_json).append(");");
  return script;
}

}  // namespace trelmora::bridge
