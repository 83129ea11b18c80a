// The window and its web view. wxWidgets makes the frame; the web view is WebKitGTK's own widget
// inside it, made on the program's web context (page_web_context), and the page's scheme, its
// scripts and its messages go straight to WebKitGTK: wxWebView 3.2 takes only WebKit's default
// context, can give a scheme request neither a status nor headers nor its body, and converts every
// script to UTF-32.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/nativewin.h>
#include <wx/settings.h>

#include "base/result.hpp"
#include "console/lines.hpp"
#include "toolkit/wx/backend.hpp"
#include "toolkit/wx/guards.hpp"
#include "toolkit/wx/web_process/messages.hpp"

namespace trelmora::toolkit::wx {
namespace {

// Which frame a native web view belongs to (scheme requests name only the web view).
std::map<WebKitWebView*, Frame*>& frames_by_view() {
  static std::map<WebKitWebView*, Frame*> frames;
  return frames;
}

// The whole body of a request; `expected` (its declared length, or 0) sizes the buffer up front.
std::vector<std::uint8_t> read_all(GInputStream* stream, std::size_t expected) {
  std::vector<std::uint8_t> bytes;
  if (stream == nullptr) return bytes;
  bytes.resize(std::max<std::size_t>(expected, 64 * 1024));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    gssize got =
        g_input_stream_read(stream, bytes.data() + used, bytes.size() - used, nullptr, nullptr);
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

// WebKitGTK passes a response to the web process in pieces of whatever one read of its stream
// gives, and sends a piece beyond its inline message limit (4 KiB with the message's own header)
// through a shared-memory mapping made and unmapped for that piece alone, which costs many times
// the copy. The responses' streams therefore give pieces that stay inline.
constexpr gsize kResponsePiece = 3840;

struct PieceStream {
  GMemoryInputStream parent;
};
struct PieceStreamClass {
  GMemoryInputStreamClass parent_class;
};
G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_MEMORY_INPUT_STREAM)

gssize (*memory_stream_read)(GInputStream*, void*, gsize, GCancellable*, GError**) = nullptr;

gssize piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  return memory_stream_read(stream, buffer, std::min(count, kResponsePiece), cancellable, error);
}

void piece_stream_class_init(PieceStreamClass* type) {
  memory_stream_read = G_INPUT_STREAM_CLASS(type)->read_fn;
  G_INPUT_STREAM_CLASS(type)->read_fn = piece_stream_read;
}

void piece_stream_init(PieceStream*) {}

void finish(WebKitURISchemeRequest* request, seam::SchemeResponse response) {
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
  GInputStream* stream = G_INPUT_STREAM(g_object_new(piece_stream_get_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
  WebKitURISchemeResponse* native =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(native, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(native, response.content_type.c_str());
  }
  // The header list replaces every header of the response: the content type goes in it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  }
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(native, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, native);
  g_object_unref(native);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every request on the page's scheme, from any web view of the program.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto found = frames_by_view().find(view);
  seam::SchemeRequest in;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method ? method : "GET";
  // app://localhost/path?query: everything after the authority.
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    auto path_start = uri.find('/', scheme_end + 3);
    in.path = path_start == std::string_view::npos ? "/" : std::string(uri.substr(path_start));
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string key = name;
      for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
      in.headers[key] = value;
    }
  }
  std::size_t declared = 0;
  if (auto length = in.headers.find("content-length"); length != in.headers.end()) {
    declared = static_cast<std::size_t>(std::strtoull(length->second.c_str(), nullptr, 10));
  }
  in.body = read_all(webkit_uri_scheme_request_get_http_body(request),
                     std::min<std::size_t>(declared, std::size_t{1} << 30));

  if (found == frames_by_view().end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such window");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  found->second->serve(std::move(in), request);
}

// The script world of the bridge's carrier, and the pages its scripts and the page's run in.
constexpr const char* kBridgeWorld = "trelmora-bridge";
const gchar* const kPagesAllowed[] = {"app://localhost/*", nullptr};

// Whether `uri` names the empty document, with or without a query or fragment.
bool is_about_blank(std::string_view uri) {
  constexpr std::string_view kBlank = "about:blank";
  return uri.size() >= kBlank.size() &&
         g_ascii_strncasecmp(uri.data(), kBlank.data(), kBlank.size()) == 0 &&
         (uri.size() == kBlank.size() || uri[kBlank.size()] == '?' || uri[kBlank.size()] == '#');
}

const char* request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Every load of the web view passes here twice: as an action (which frame it is for is not told
// then) and, for a document with an answer, once that answer has arrived, before it shows (the
// main frame's then told apart). The top frame's documents are checked at the answer; the empty
// document, which has none, at the action, where a frame's load of it cannot be told from the top
// frame's and is refused too (the frame stays as it was); requests for a new window are refused at
// the action.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* frame = static_cast<Frame*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      frame->refuse_new_window(request_uri(webkit_navigation_action_get_request(action)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = request_uri(webkit_navigation_action_get_request(action));
      // A move back or forward to a document of the page's scheme can only be the top frame's
      // (no frame shows one): the top frame keeps the page it shows.
      if (webkit_navigation_action_get_navigation_type(action) ==
              WEBKIT_NAVIGATION_TYPE_BACK_FORWARD &&
          g_ascii_strncasecmp(uri, seam::kPageScheme.data(), seam::kPageScheme.size()) == 0 &&
          uri[seam::kPageScheme.size()] == ':') {
        frame->refuse(seam::Refusal::HistoryMove, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!is_about_blank(uri) || frame->may_show_blank(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = request_uri(webkit_response_policy_decision_get_request(response));
      const bool may_show = webkit_response_policy_decision_is_main_frame_main_resource(response)
                                ? frame->page_may_show(uri)
                                : frame->frame_may_show(uri);
      if (may_show) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A request for a new window, from a script or a frame: answered with no web view, so none is
// made. (Answering with the asking view itself makes WebKit take the shown page for the new one
// and abort on the window features that page never got.)
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  static_cast<Frame*>(data)->refuse_new_window(
      request_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// A failed load of the top frame would show WebKit's error page in place of the page, under the
// failed address (which may even be one of the page's own, after a refused redirect): none is
// shown. A failed address other than the page's is logged as refused; loads refused or stopped
// here were logged when they were refused.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    (void)static_cast<Frame*>(data)->page_may_show(uri ? uri : "");
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<Frame*>(data)->committed(uri ? uri : "");
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
  seam::ProcessEnd why = seam::ProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = seam::ProcessEnd::MemoryLimit;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = seam::ProcessEnd::Ended;
  static_cast<Frame*>(data)->process_ended(why);
}

// Messages of the program's code in the content process (web_process/messages.hpp).
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kPagePortMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    return TRUE;
  }
  static_cast<Frame*>(data)->refuse(seam::Refusal::PagePort,
                                    g_variant_get_string(parameters, nullptr));
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<Frame*>(data)->receive(text);
  g_free(text);
}

long frame_style(const seam::WindowSpec& spec) {
  long style = wxSYSTEM_MENU | wxCAPTION | wxCLIP_CHILDREN;
  if (spec.closable) style |= wxCLOSE_BOX;
  if (spec.resizable) style |= wxRESIZE_BORDER;
  if (spec.maximizable) style |= wxMAXIMIZE_BOX;
  if (spec.minimizable) style |= wxMINIMIZE_BOX;
  if (spec.always_on_top) style |= wxSTAY_ON_TOP;
  if (!spec.decorations) style = wxBORDER_NONE | (spec.always_on_top ? wxSTAY_ON_TOP : 0);
  return style;
}

wxIcon icon_from(const seam::RgbaPicture& picture) {
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  auto* rgb = static_cast<unsigned char*>(std::malloc(pixels * 3));
  auto* alpha = static_cast<unsigned char*>(std::malloc(pixels));
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(rgb + i * 3, picture.rgba + i * 4, 3);
    alpha[i] = picture.rgba[i * 4 + 3];
  }
  wxImage image(static_cast<int>(picture.width), static_cast<int>(picture.height), rgb, alpha);
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image));
  return icon;
}

}  // namespace

struct Frame::Native {
  WebKitWebView* view = nullptr;
};

Frame::Frame(const seam::WindowSpec& spec, seam::WindowEventHandler on_event)
    : spec_(spec), label_(spec.label), on_event_(std::move(on_event)), native_(new Native) {}

Frame::~Frame() {
  forget_window_manager();
  if (native_->view != nullptr) frames_by_view().erase(native_->view);
}

Result<void> Frame::create() {
  frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(spec_.title), wxDefaultPosition,
                       wxDefaultSize, frame_style(spec_));
  if (spec_.icon.rgba != nullptr) frame_->SetIcon(icon_from(spec_.icon));

  // The web view is made here rather than by wxWebView, which always takes WebKit's default
  // context: only a context of the program's own bounds its content process's memory.
  native_->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(page_web_context()));
  auto* holder = new wxNativeWindow(frame_, wxID_ANY, GTK_WIDGET(native_->view));
  if (holder->GetHandle() == nullptr) return std::unexpected("the web view could not be created");
  holder->Disown();  // goes with the window
  webview_ = holder;
  frames_by_view()[native_->view] = this;

  // The page's scheme: registered once per process on the program's web context, secure (so the
  // page is a secure context) and open to the page's own fetch requests.
  static bool scheme_registered = false;
  WebKitWebContext* context = webkit_web_view_get_context(native_->view);
  if (!scheme_registered) {
    webkit_web_context_register_uri_scheme(context, "app", on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    scheme_registered = true;
  }
  // The message handler exists in the carrier's world alone, so no frame and none of the page's
  // own scripts can post to it.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native_->view);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "__trelmora_ipc",
                                                                       kBridgeWorld);
  g_signal_connect(content, "script-message-received::__trelmora_ipc",
                   G_CALLBACK(on_script_message), this);
  // No context menu, and no developer tools.
  g_signal_connect(native_->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) { return TRUE; }),
                   nullptr);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(native_->view), FALSE);
  g_signal_connect(native_->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(native_->view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(native_->view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(native_->view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(native_->view, "web-process-terminated", G_CALLBACK(on_process_terminated),
                   this);
  g_signal_connect(native_->view, "user-message-received", G_CALLBACK(on_user_message), this);
  refuse_drops(native_->view, *this);
  refuse_dialogs(native_->view, *this);

  frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    seam::WindowEvent window_event{seam::WindowEvent::Kind::CloseRequested};
    if (on_event_) on_event_(*this, window_event);
    if (window_event.cancel_close && event.CanVeto()) {
      event.Veto();
    } else {
      event.Skip();
    }
  });
  frame_->Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
    event.Skip();
    seam::WindowEvent window_event{seam::WindowEvent::Kind::ThemeChanged};
    window_event.theme = theme().value_or(seam::Theme::Light);
    if (on_event_) on_event_(*this, window_event);
  });
  frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
    event.Skip();
    if (event.GetEventObject() == frame_) {
      frames_by_view().erase(native_->view);
      native_->view = nullptr;
      frame_ = nullptr;
      webview_ = nullptr;
    }
  });

  // The child first, then the client size, then showing: a frame without a resize border sized
  // before it has a child ends up 1 x 1 on GTK.
  frame_->SetClientSize(
      frame_->FromDIP(wxSize(static_cast<int>(spec_.width), static_cast<int>(spec_.height))));
  if (!spec_.resizable) {
    frame_->SetMinSize(frame_->GetSize());
    frame_->SetMaxSize(frame_->GetSize());
  }
  if (spec_.visible) {
    frame_->Show();
    if (spec_.focus) {
      frame_->Raise();
      webview_->SetFocus();
    }
  }
  watch_window_manager();
  return {};
}

void Frame::serve(seam::SchemeRequest request, WebKitURISchemeRequest* native) {
  if (!handlers_.on_scheme_request) {
    finish(native, {404, "text/plain", {}, {}});
    return;
  }
  g_object_ref(native);
  handlers_.on_scheme_request(std::move(request), [native](seam::SchemeResponse response) {
    // The bridge answers on the main thread; an answer from elsewhere is carried there.
    if (wxIsMainThread()) {
      finish(native, std::move(response));
      g_object_unref(native);
      return;
    }
    wxTheApp->CallAfter([native, response = std::move(response)]() mutable {
      finish(native, std::move(response));
      g_object_unref(native);
    });
  });
}

void Frame::receive(std::string_view text) {
  if (handlers_.on_message) handlers_.on_message(text);
}

bool Frame::frame_may_show(std::string_view url) const {
  return handlers_.frame_may_show && handlers_.frame_may_show(url);
}

bool Frame::page_may_show(std::string_view url) const {
  return handlers_.page_may_show && handlers_.page_may_show(url);
}

bool Frame::may_show_blank(std::string_view url) const {
  // The empty document the web view shows before the page passes unasked.
  return !page_shown_ || page_may_show(url);
}

void Frame::committed(std::string_view url) {
  if (url.starts_with(seam::kPageOrigin)) page_shown_ = true;
}

void Frame::refuse_new_window(std::string_view url) {
  if (handlers_.on_new_window) handlers_.on_new_window(url);
}

void Frame::refuse(seam::Refusal what, std::string_view detail) {
  if (handlers_.on_refused) handlers_.on_refused(what, detail);
}

void Frame::process_ended(seam::ProcessEnd why) {
  // Handled after WebKit's own handling of the end, outside its signal.
  wxTheApp->CallAfter([this, why] {
    if (native_->view != nullptr && handlers_.on_process_ended) handlers_.on_process_ended(why);
  });
}

Result<void> Frame::set_resizable(bool resizable) {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  gtk_window_set_resizable(GTK_WINDOW(frame_->GetHandle()), resizable);
  return {};
}

Result<void> Frame::start_dragging() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  const wxPoint pointer = wxGetMousePosition();
  gtk_window_begin_move_drag(GTK_WINDOW(frame_->GetHandle()), 1, pointer.x, pointer.y,
                             GDK_CURRENT_TIME);
  return {};
}

Result<void> Frame::toggle_maximize() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  // A frame without a resize border does not maximise on GTK: fill the work area by hand and put
  // the old geometry back on the second call.
  GtkWindow* window = GTK_WINDOW(frame_->GetHandle());
  if (restore_rect_) {
    frame_->SetMinSize(wxDefaultSize);
    frame_->SetMaxSize(wxDefaultSize);
    frame_->SetSize(*restore_rect_);
    if (!spec_.resizable) {
      frame_->SetMinSize(restore_rect_->GetSize());
      frame_->SetMaxSize(restore_rect_->GetSize());
    }
    gtk_window_set_resizable(window, spec_.resizable);
    restore_rect_.reset();
    return {};
  }
  restore_rect_ = frame_->GetRect();
  const int display = wxDisplay::GetFromWindow(frame_);
  const wxRect area =
      wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  gtk_window_set_resizable(window, TRUE);
  frame_->SetMinSize(wxDefaultSize);
  frame_->SetMaxSize(wxDefaultSize);
  frame_->SetSize(area);
  return {};
}

std::optional<seam::Theme> Frame::theme() const {
  return wxSystemSettings::GetAppearance().IsDark() ? seam::Theme::Dark : seam::Theme::Light;
}

void Frame::set_handlers(seam::WebViewHandlers handlers) {
  handlers_ = std::move(handlers);
}

void Frame::add_init_script(seam::InitScript script) {
  if (native_->view == nullptr) return;
  // Only the top frame, and only while it shows the program's page: a user script without an
  // allow list would follow the top frame to any address.
  WebKitUserScript* user_script =
      script.world == seam::ScriptWorld::Bridge
          ? webkit_user_script_new_for_world(
                script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kPagesAllowed, nullptr)
          : webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPagesAllowed,
                                   nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(native_->view),
                                         user_script);
  webkit_user_script_unref(user_script);
}

void Frame::evaluate(std::string script) {
  if (native_->view == nullptr) return;
  webkit_web_view_evaluate_javascript(native_->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Frame::reserve_port_for_page(unsigned short port) {
  if (native_->view == nullptr) return;
  port_rule_pending_ = true;
  reserve_port(native_->view, port, [this](std::string error) {
    // A rule that cannot be compiled is a fault of the build; the page still loads.
    if (!error.empty())
      console::err_line("The web view's rule for the relay's port failed: " + error);
    port_rule_pending_ = false;
    if (waiting_load_) {
      std::string url = std::move(*waiting_load_);
      waiting_load_.reset();
      load(url);
    }
  });
}

void Frame::load(std::string_view url) {
  if (native_->view == nullptr) return;
  // WebKit runs a javascript: address given to a load at once, in the top frame, asking no
  // policy: every address is asked about here first.
  if (!page_may_show(url)) return;
  if (port_rule_pending_) {
    waiting_load_ = std::string(url);
    return;
  }
  webkit_web_view_load_uri(native_->view, std::string(url).c_str());
}

void Frame::reload() {
  if (native_->view != nullptr) webkit_web_view_reload(native_->view);
}

std::string Frame::current_url() const {
  if (native_->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(native_->view);
  return uri ? uri : "";
}

}  // namespace trelmora::toolkit::wx
