/*
 * Turns down what a web view would otherwise handle by itself, in two ways. Drops, credential
 * requests and file choosers are answered inside GTK and WebKit signal handlers, which get the
 * Frame as their user data and report through Frame::refuse, so the Frame has to live as long as
 * those handlers can run. The port is closed by a content rule instead: reserve_port starts an
 * asynchronous compile, a heap-allocated PortRule carries its state, and on_rule_saved installs
 * the filter, cleans up and calls back.
 */
#include "toolkit/wx/guards.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/seam/webview.hpp"
#include "toolkit/wx/backend.hpp"

namespace trelmora::toolkit::wx {
namespace {

// Marks a drag already reported, for the life of its context.
constexpr const char* kDragReported = "trelmora-drag-refused";

// Motion is signalled again and again while the pointer moves, so the first call tags the context
// and later ones return at once; a drop on the same context then adds no second report. Two
// offered types arrive as one text, such as "text/plain, text/uri-list".
void report_drag(GdkDragContext* context, Frame& frame) {
  if (g_object_get_data(G_OBJECT(context), kDragReported) != nullptr) return;
  g_object_set_data(G_OBJECT(context), kDragReported, GINT_TO_POINTER(1));
  std::string types;
  // The target list belongs to the context and is not freed here, while each atom name is a fresh
  // copy that is.
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
       target = target->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
    if (!types.empty()) types += ", ";
    types += name ? name : "";
    g_free(name);
  }
  frame.refuse(seam::Refusal::Drop, types);
}

// Action 0 tells the source that nothing can be dropped here. TRUE still claims the position, so
// GTK does not go on to offer the drag to a parent widget.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  report_drag(context, *static_cast<Frame*>(data));
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  report_drag(context, *static_cast<Frame*>(data));
  // The first FALSE reports failure, the second tells the source not to delete its data, as it
  // would after a completed move.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// Data of a drop is never asked for here; should any arrive, it goes no further.
void on_drag_data_received(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                           guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  // This signal has no return value that could end it, unlike the TRUE of motion and drop, so it
  // is stopped by name before the widget class's own handler runs.
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  std::string asking;
  if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
    gchar* text = webkit_security_origin_to_string(origin);
    asking = text ? text : "";
    g_free(text);
    webkit_security_origin_unref(origin);
  }
  // Without an origin, or with one that has no text, the host asking for the credentials is
  // reported instead.
  if (asking.empty()) {
    const gchar* host = webkit_authentication_request_get_host(request);
    asking = host ? host : "";
  }
  webkit_authentication_request_cancel(request);
  static_cast<Frame*>(data)->refuse(seam::Refusal::Authentication, asking);
  return TRUE;
}

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  webkit_file_chooser_request_cancel(request);
  static_cast<Frame*>(data)->refuse(seam::Refusal::FileChooser, "");
  return TRUE;
}

// Any scheme, any host (with or without user information, a name, an IPv4 address in any form
// WebKit normalises, an IPv6 address in brackets), then exactly the port: WebKit gives every
// address it loads in its normal form, with the path's "/" after the port.
std::string port_rules(unsigned short port) {
  // For port 8123 the filter wants ":8123" and then a slash, question mark or hash, so port 81234
  // does not match. The part before the port cannot cross a slash, so ":8123" inside a path or
  // query does not match either.
  return R"([{"trigger":{"url-filter":"^[a-z][a-z0-9+.-]*://[^/]*:)" + std::to_string(port) +
         R"([/?#]","load-context":["child-frame"]},"action":{"type":"block"}}])";
}

// State of one running compile. It holds its own reference to the content manager, so the view may
// go before the compile ends; on_rule_saved drops that reference and deletes the struct.
struct PortRule {
  WebKitUserContentManager* content;
  std::string folder;
  std::function<void(std::string error)> done;
};

// The compiled rule stays mapped in memory once added; its file goes with its temporary folder.
void remove_folder(const std::string& folder) {
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    // Files go first because std::remove takes a folder only when it is empty.
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      std::remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  std::remove(folder.c_str());
}

// The filter is added before done runs, so an empty error text means the rule is already in place.
// The callback comes after the store, folder and manager are released, and the struct holding it
// is deleted last.
void on_rule_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* rule = static_cast<PortRule*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  std::string failure;
  if (filter != nullptr) {
    webkit_user_content_manager_add_filter(rule->content, filter);
    webkit_user_content_filter_unref(filter);
  } else {
    failure = error ? error->message : "the rule could not be compiled";
    g_clear_error(&error);
  }
  g_object_unref(store);
  remove_folder(rule->folder);
  g_object_unref(rule->content);
  rule->done(std::move(failure));
  delete rule;
}

}  // namespace

void refuse_drops(WebKitWebView* view, Frame& frame) {
  GtkWidget* widget = GTK_WIDGET(view);
  // WebKit's own drop handling goes, and with it every default of GTK's: each drag is answered
  // here alone.
  for (const char* signal : {"drag-motion", "drag-drop", "drag-data-received", "drag-leave"}) {
    // Matching by signal id alone removes whatever handler is connected so far, whoever connected
    // it. The handlers below must therefore be connected after this loop.
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_ID,
                                         g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, nullptr,
                                         nullptr, nullptr);
  }
  gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), nullptr, 0,
                    static_cast<GdkDragAction>(0));
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), &frame);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), &frame);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), &frame);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), &frame);
}

void refuse_dialogs(WebKitWebView* view, Frame& frame) {
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), &frame);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), &frame);
}

void reserve_port(WebKitWebView* view, unsigned short port,
                  std::function<void(std::string error)> done) {
  gchar* folder = g_dir_make_tmp("trelmora-rules-XXXXXX", nullptr);
  if (folder == nullptr) {
    done("no temporary folder for the web view's rules");
    return;
  }
  auto* rule =
      new PortRule{webkit_web_view_get_user_content_manager(view), folder, std::move(done)};
  // The getter only lends the manager, so a reference is taken for the time of the compile.
  g_object_ref(rule->content);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  const std::string rules = port_rules(port);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  // From here the callback owns both rule and store. The source bytes can be released at once, as
  // the save keeps its own reference.
  webkit_user_content_filter_store_save(store, "page-port", source, nullptr, on_rule_saved, rule);
  g_bytes_unref(source);
}

}  // namespace trelmora::toolkit::wx
