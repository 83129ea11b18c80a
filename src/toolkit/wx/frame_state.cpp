// The window's state on the desktop: shown or hidden, minimised or not.
//
// Shown or hidden is the program's own choice: GTK's visibility of the frame, which only the
// program's requests change (wxWidgets' own flag follows map events, also stale ones, and is put
// right before each request). Minimised or not is what the program last asked for, or what the
// window manager completed since: on X11 the manager's WM_STATE property (1 normal, 3 iconic),
// whose change reports carry the number of the program's last request the X server had handled;
// a report numbered below the program's last request is older than it and is ignored.

#include <optional>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include "toolkit/wx/backend.hpp"

// Xlib last: its macros (None, Status, Bool) clash with names of the headers above.
#include <gdk/gdkx.h>

namespace trelmora::toolkit::wx {
namespace {

constexpr long kNormalState = 1;
constexpr long kIconicState = 3;
// How long the window manager has to minimise a window put away before it is hidden instead.
constexpr guint kPutAwayMillis = 1000;

GdkWindow* native_window(wxFrame* frame) {
  return frame == nullptr ? nullptr : gtk_widget_get_window(frame->GetHandle());
}

bool on_x11(GdkWindow* window) {
  return window != nullptr && GDK_IS_X11_WINDOW(window);
}

Atom wm_state_atom(GdkWindow* window) {
  return gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "WM_STATE");
}

// The WM_STATE the window manager set on the window; nothing while it sets none (a window that is
// withdrawn or not managed).
std::optional<long> wm_state(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  const Atom atom = wm_state_atom(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), atom,
                                        0, 2, False, atom, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<long> state;
  if (status == Success && type == atom && format == 32 && count >= 1) {
    state = reinterpret_cast<const long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return state;
}

// The window manager's functions the frame allows (the _MOTIF_WM_HINTS functions), as wxWidgets
// sets them from the frame's style, with minimising added when the system may minimise it.
GdkWMFunction functions_of(const seam::WindowSpec& spec, bool system_minimize) {
  int functions = GDK_FUNC_MOVE;
  if (spec.closable) functions |= GDK_FUNC_CLOSE;
  if (spec.resizable) functions |= GDK_FUNC_RESIZE;
  if (spec.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (spec.minimizable || system_minimize) functions |= GDK_FUNC_MINIMIZE;
  return static_cast<GdkWMFunction>(functions);
}

// wxWidgets skips a Show whose state equals its own flag, which map events set also after the
// window was hidden again: the flag is put back to GTK's visibility first.
void align_shown_flag(wxFrame* frame) {
  const bool shown = gtk_widget_get_visible(frame->GetHandle());
  if (frame->IsShown() != shown) frame->wxWindowBase::Show(shown);
}

}  // namespace

struct ManagerWatch {
  static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* frame = static_cast<Frame*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    GdkWindow* window = native_window(frame->frame_);
    if (event->type != PropertyNotify || window == nullptr ||
        event->xproperty.window != GDK_WINDOW_XID(window) ||
        event->xproperty.atom != wm_state_atom(window)) {
      return GDK_FILTER_CONTINUE;
    }
    if (event->xproperty.serial < frame->asked_serial_) return GDK_FILTER_CONTINUE;
    const std::optional<long> state = wm_state(window);
    if (state == kIconicState) {
      frame->minimised_ = true;
      // Minimised: the window is where put_away wanted it.
      if (frame->put_away_check_ != 0) {
        g_source_remove(frame->put_away_check_);
        frame->put_away_check_ = 0;
      }
    } else if (state == kNormalState) {
      frame->minimised_ = false;
    }
    return GDK_FILTER_CONTINUE;
  }

  static gboolean on_put_away_due(gpointer data) {
    auto* frame = static_cast<Frame*>(data);
    frame->put_away_check_ = 0;
    if (frame->frame_ != nullptr && !frame->minimised_by_manager()) (void)frame->hide();
    return G_SOURCE_REMOVE;
  }
};

void Frame::watch_window_manager() {
  if (frame_ == nullptr) return;
  gtk_widget_realize(frame_->GetHandle());
  if (GdkWindow* window = native_window(frame_); on_x11(window)) {
    gdk_window_add_filter(window, ManagerWatch::on_event, this);
  }
}

void Frame::forget_window_manager() {
  if (put_away_check_ != 0) g_source_remove(put_away_check_);
  put_away_check_ = 0;
  if (GdkWindow* window = native_window(frame_); on_x11(window)) {
    gdk_window_remove_filter(window, ManagerWatch::on_event, this);
  }
}

void Frame::asking() {
  if (put_away_check_ != 0) {
    g_source_remove(put_away_check_);
    put_away_check_ = 0;
  }
  if (GdkWindow* window = native_window(frame_); on_x11(window)) {
    asked_serial_ = XNextRequest(GDK_WINDOW_XDISPLAY(window));
  }
}

bool Frame::minimised_by_manager() const {
  GdkWindow* window = native_window(frame_);
  if (window == nullptr) return false;
  if (on_x11(window)) return wm_state(window) == kIconicState;
  return (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> Frame::is_visible() const {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  return static_cast<bool>(gtk_widget_get_visible(frame_->GetHandle()));
}

Result<void> Frame::show() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  asking();
  align_shown_flag(frame_);
  frame_->Show(true);
  return {};
}

Result<void> Frame::hide() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  asking();
  align_shown_flag(frame_);
  frame_->Show(false);
  return {};
}

Result<void> Frame::unminimize() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  if (!minimised_) return {};
  asking();
  gtk_window_deiconify(GTK_WINDOW(frame_->GetHandle()));
  minimised_ = false;
  return {};
}

Result<void> Frame::put_away() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  if (!gtk_widget_get_visible(frame_->GetHandle())) return {};
  asking();
  gtk_window_iconify(GTK_WINDOW(frame_->GetHandle()));
  minimised_ = true;
  put_away_check_ = g_timeout_add(kPutAwayMillis, ManagerWatch::on_put_away_due, this);
  return {};
}

Result<void> Frame::set_system_minimize(bool allowed) {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  if (!spec_.decorations) return {};
  if (GdkWindow* window = native_window(frame_)) {
    gdk_window_set_functions(window, functions_of(spec_, allowed));
  }
  return {};
}

Result<void> Frame::set_focus() {
  if (frame_ == nullptr) return std::unexpected("the window is gone");
  // Raising presents the window on GTK, which would show a hidden one and restore a minimised
  // one; a minimised window only asks for the user's attention.
  if (!gtk_widget_get_visible(frame_->GetHandle())) return {};
  if (minimised_) {
    frame_->RequestUserAttention();
    return {};
  }
  frame_->Raise();
  webview_->SetFocus();
  return {};
}

}  // namespace trelmora::toolkit::wx
