// Stand-ins for the toolkit behind the seam: a web view that records what it is asked to run, a
// window and a tray that record their calls, a main thread whose posted work runs when the test
// says so, and a desktop holding them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/seam/desktop.hpp"

namespace trelmora::test_support {

// Posting is guarded by a mutex and may come from any thread; the work itself runs on whichever
// thread calls drain(), in the order posted.
class FakeMainThread : public seam::MainThread {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Runs the posted work, including work posted meanwhile; returns how much ran.
  int drain() {
    // Counts work added during the drain too: one item that posts another gives 2. Work that keeps
    // posting itself would never let this return.
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        // The lock covers just taking the item out. Running it under the lock would deadlock as
        // soon as the work called post().
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class FakeWebView : public seam::WebView {
 public:
  // Handlers end up in a public member, so a test can call them as the toolkit would. The
  // parameter hides that member, hence this->.
  void set_handlers(seam::WebViewHandlers handlers) override {
    this->handlers = std::move(handlers);
  }
  void add_init_script(seam::InitScript script) override {
    init_scripts.push_back(std::move(script));
  }
  void evaluate(std::string script) override { scripts.push_back(std::move(script)); }
  void reserve_port_for_page(unsigned short port) override { reserved_port = port; }
  // Records the address but leaves url alone, so current_url() keeps its old answer until the test
  // changes url.
  void load(std::string_view url) override { loaded.emplace_back(url); }
  void reload() override { ++reloads; }
  std::string current_url() const override { return url; }

  seam::WebViewHandlers handlers;
  std::vector<seam::InitScript> init_scripts;
  std::vector<std::string> scripts;
  std::vector<std::string> loaded;
  int reloads = 0;
  unsigned short reserved_port = 0;
  std::string url = "app://localhost/index.html";
};

class FakeWindow : public seam::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}
  std::string_view label() const override { return label_; }
  // Fails through its own flag, not through fail_call, and leaves no entry in calls.
  std::expected<bool, std::string> is_visible() const override {
    if (fail_visibility) return std::unexpected("no answer");
    return visible;
  }
  Result<void> show() override {
    return record("show", [this] { visible = true; });
  }
  Result<void> hide() override {
    return record("hide", [this] { visible = false; });
  }
  Result<void> unminimize() override {
    return record("unminimize", [this] { minimized = false; });
  }
  // Sets minimized and leaves visible as it was, so a window put away still answers as visible.
  Result<void> put_away() override {
    return record("put_away", [this] { minimized = true; });
  }
  Result<void> set_system_minimize(bool allowed) override {
    // The argument is part of the recorded name, so fail_call must spell it out, as in
    // "set_system_minimize(true)".
    return record(allowed ? "set_system_minimize(true)" : "set_system_minimize(false)", [] {});
  }
  Result<void> set_focus() override {
    return record("set_focus", [] {});
  }
  Result<void> set_resizable(bool value) override {
    return record(value ? "set_resizable(true)" : "set_resizable(false)", [] {});
  }
  Result<void> start_dragging() override {
    return record("start_dragging", [] {});
  }
  bool is_maximizable() const override { return maximizable; }
  Result<void> toggle_maximize() override {
    return record("toggle_maximize", [] {});
  }
  std::optional<seam::Theme> theme() const override { return current_theme; }

  std::vector<std::string> calls;
  bool visible = true;
  bool minimized = false;
  bool maximizable = true;
  bool fail_visibility = false;
  std::string fail_call;  // this call answers an error
  std::optional<seam::Theme> current_theme = seam::Theme::Dark;

 private:
  // Logs the call before deciding whether it fails, and skips the effect on failure. With
  // fail_call set to "hide", calls gains "hide", visible stays true and the error reads "hide
  // failed".
  Result<void> record(const std::string& name, const std::function<void()>& effect) {
    calls.push_back(name);
    if (name == fail_call) return std::unexpected(name + " failed");
    effect();
    return {};
  }
  std::string label_;
};

class FakeTray : public seam::Tray {
 public:
  // Must match the id that FakeDesktop::tray() compares against.
  std::string_view id() const override { return "tray"; }
  std::expected<void, PictureError> set_picture(std::span<const std::uint8_t> png) override {
    if (refuse) return std::unexpected(PictureError{false, "refused"});
    // The span does not own its bytes, so they are copied. A refused picture is not stored.
    pictures.emplace_back(png.begin(), png.end());
    return {};
  }
  bool has_host() const override { return host; }
  std::vector<std::vector<std::uint8_t>> pictures;
  bool refuse = false;
  bool host = true;
};

class FakeDesktop : public seam::Desktop {
 public:
  // Goes to the same queue as main_thread, so the work waits until the test drains it.
  void post(std::function<void()> work) override { main_thread.post(std::move(work)); }
  std::expected<seam::WindowParts, std::string> create_window(
      const seam::WindowSpec& spec, seam::WindowEventHandler on_event) override {
    window_specs.push_back(spec);
    window_handler = std::move(on_event);
    // Reusing a label destroys the earlier window, and pointers to it dangle. All windows share
    // the one webview, and window_handler keeps just the latest handler.
    auto& window = windows[spec.label];
    window = std::make_unique<FakeWindow>(spec.label);
    return seam::WindowParts{window.get(), &webview};
  }
  std::expected<seam::Tray*, std::string> create_tray(const seam::TraySpec& spec) override {
    tray_spec = spec;
    tray_ = std::make_unique<FakeTray>();
    // A new tray does not refuse pictures, so the picture from the spec becomes the first entry in
    // pictures.
    if (auto set = tray_->set_picture(spec.png); !set) return std::unexpected(set.error().text);
    return tray_.get();
  }
  seam::Window* window(std::string_view label) override {
    // The map is keyed by std::string and its default ordering cannot look up a string_view, hence
    // the conversion. An unknown label answers null.
    auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : found->second.get();
  }
  seam::Tray* tray(std::string_view id) override { return id == "tray" ? tray_.get() : nullptr; }
  // There is no event loop: on_ready runs at once on the caller's thread and run() returns after
  // it. Posted work stays queued.
  void run(std::function<void()> on_ready) override { on_ready(); }

  // Puts a window in place without recording a spec or a handler. The reference holds until the
  // same label is created again.
  FakeWindow& add_window(const std::string& label = "main") {
    auto& window = windows[label];
    window = std::make_unique<FakeWindow>(label);
    return *window;
  }
  // Starts with no picture and leaves tray_spec unset, unlike create_tray(). Any earlier tray is
  // destroyed.
  FakeTray& add_tray() {
    tray_ = std::make_unique<FakeTray>();
    return *tray_;
  }

  FakeMainThread main_thread;
  FakeWebView webview;
  // Owns the windows; create_window() and window() hand out raw pointers that must not outlive
  // their entry here.
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<seam::WindowSpec> window_specs;
  seam::WindowEventHandler window_handler;
  std::optional<seam::TraySpec> tray_spec;

 private:
  // Null until a tray is created or added, so tray("tray") answers null before that.
  std::unique_ptr<FakeTray> tray_;
};

}  // namespace trelmora::test_support
