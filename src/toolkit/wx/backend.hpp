// The wxWidgets backend of the seam (wxGTK 3.2 with a WebKitGTK view of its own). Only this
// folder includes wxWidgets, GTK or WebKit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <wx/frame.h>
#include <wx/taskbar.h>

#include "base/result.hpp"
#include "framework/seam/desktop.hpp"
#include "toolkit/sni/status_notifier.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;

namespace trelmora::toolkit::wx {

// The one web context of the program's web views, made on first use (desktop.cpp): its content
// processes are bound in memory and load the program's module (web_process/).
WebKitWebContext* page_web_context();

// The program's window: a frame whose only child is the web view.
class Frame final : public seam::Window, public seam::WebView {
 public:
  Frame(const seam::WindowSpec& spec, seam::WindowEventHandler on_event);
  ~Frame() override;

  Result<void> create();

  // seam::Window
  std::string_view label() const override { return label_; }
  Result<bool> is_visible() const override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> put_away() override;
  Result<void> set_system_minimize(bool allowed) override;
  Result<void> set_focus() override;
  Result<void> set_resizable(bool resizable) override;
  Result<void> start_dragging() override;
  bool is_maximizable() const override { return spec_.maximizable; }
  Result<void> toggle_maximize() override;
  std::optional<seam::Theme> theme() const override;

  // seam::WebView
  void set_handlers(seam::WebViewHandlers handlers) override;
  void add_init_script(seam::InitScript script) override;
  void evaluate(std::string script) override;
  void reserve_port_for_page(unsigned short port) override;
  void load(std::string_view url) override;
  void reload() override;
  std::string current_url() const override;

  // From the native web view: a request on the page's scheme, a message the page posted, whether
  // a frame inside the page or the top frame may show a document, whether the top frame may show
  // the empty document (unasked before the page was first shown), a document the top frame has
  // begun to show, a refused request for a new window, the end of the web process, one of the
  // view's own refusals (toolkit/wx/guards.hpp).
  void serve(seam::SchemeRequest request, WebKitURISchemeRequest* native);
  void receive(std::string_view text);
  bool frame_may_show(std::string_view url) const;
  bool page_may_show(std::string_view url) const;
  bool may_show_blank(std::string_view url) const;
  void committed(std::string_view url);
  void refuse_new_window(std::string_view url);
  void process_ended(seam::ProcessEnd why);
  void refuse(seam::Refusal what, std::string_view detail);

 private:
  struct Native;
  friend struct ManagerWatch;  // frame_state.cpp
  // The window's state as the window manager is concerned (frame_state.cpp): watches its reports
  // from creation on, and stops before the frame goes.
  void watch_window_manager();
  void forget_window_manager();
  // Notes a request of the program's own to the window manager: the manager's reports from before
  // it count for nothing, and a pending check of put_away is dropped.
  void asking();
  bool minimised_by_manager() const;

  seam::WindowSpec spec_;
  std::string label_;
  seam::WindowEventHandler on_event_;
  seam::WebViewHandlers handlers_;
  wxFrame* frame_ = nullptr;
  wxWindow* webview_ = nullptr;  // holds the native web view
  std::unique_ptr<Native> native_;
  std::optional<wxRect> restore_rect_;       // while emulating the maximised state
  bool page_shown_ = false;                  // the top frame has shown the page once
  bool minimised_ = false;                   // as last asked, or as the manager completed it since
  unsigned long asked_serial_ = 0;           // the display's number of the program's last request
  unsigned put_away_check_ = 0;              // the GLib source that hides a window left unminimised
  bool port_rule_pending_ = false;           // reserve_port_for_page's rule is being compiled
  std::optional<std::string> waiting_load_;  // the load asked for meanwhile
};

// The tray icon: a StatusNotifierItem for the desktops whose tray host speaks that protocol, and
// the XEmbed icon (GtkStatusIcon) while none shows the item.
class TrayIcon final : public seam::Tray {
 public:
  explicit TrayIcon(seam::TraySpec spec);
  ~TrayIcon() override;
  Result<void> create();

  std::string_view id() const override { return spec_.id; }
  std::expected<void, PictureError> set_picture(std::span<const std::uint8_t> png) override;
  bool has_host() const override;

 private:
  class Icon;
  // Shows the XEmbed icon, or takes it away while a status-notifier host shows the item.
  bool show_xembed();
  // Tells on_host_change when has_host differs from what it was last told. An XEmbed tray that
  // starts or ends says so to no one: it is looked for every second.
  void report_host();
  static int look_for_host(void* tray);
  seam::TraySpec spec_;
  bool reported_host_ = false;
  unsigned host_poll_ = 0;  // the GLib source of look_for_host
  std::unique_ptr<Icon> icon_;
  std::unique_ptr<sni::StatusNotifierItem> item_;
  wxIcon picture_;
};

}  // namespace trelmora::toolkit::wx
