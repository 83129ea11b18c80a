// Runs inside the web view's content process. WebKit refuses a frame's load of the page's
// reserved port itself (toolkit/wx/guards.hpp) and says so only on the page's console: this
// passes each such refusal on to the program, as the message kPagePortMessage with the refused
// address. Messages the page or its frames write with the console API are not WebKit's own and are
// never passed on.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "toolkit/wx/web_process/messages.hpp"

namespace {

// WebKit's own words for a load its content rules refused.
constexpr const char kRefused[] = "Content blocker prevented frame displaying ";
constexpr const char kFrom[] = " from loading a resource from ";

void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  if (webkit_console_message_get_source(message) == WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API) {
    return;
  }
  const char* text = webkit_console_message_get_text(message);
  if (text == nullptr || std::strncmp(text, kRefused, sizeof kRefused - 1) != 0) return;
  const char* from = std::strstr(text, kFrom);
  if (from == nullptr) return;
  const char* address = from + sizeof kFrom - 1;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(trelmora::toolkit::wx::kPagePortMessage,
                              g_variant_new_string(address)),
      nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
