// desktop_floor: the least a window with the system web view costs, to measure the program against.
// One GTK window with one WebKitGTK view at WebKit's default settings. Its page (well under 1 KB)
// is served from memory on the custom scheme "app", and its script joins the relay on
// 127.0.0.1:61803 as "VESPRA", as the program's page does, trying again 3 s after every close.
// Nothing here is tuned, and nothing should be: it is the floor, not a rival.
//
//   desktop_floor            (runs until its window is closed)
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><p>floor</p>
<script>
function join() {
  const ws = new WebSocket('ws://127.0.0.1:61803');
  ws.onopen = () => ws.send(JSON.stringify({type: 'join-trelmora', data: {hostName: 'VESPRA'}}));
  ws.onclose = () => setTimeout(join, 3000);
}
join();
</script></body></html>
)";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "app", serve, nullptr,
                                         nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
