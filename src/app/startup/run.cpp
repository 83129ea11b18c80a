#include "app/startup/run.hpp"

#include <csignal>
#include <memory>
#include <string>

#include <boost/asio/signal_set.hpp>

#include "app/context/context_thread.hpp"
#include "app/logging/logging.hpp"
#include "app/runtime/runtime.hpp"
#include "app/startup/desktop_handlers.hpp"
#include "app/startup/page_restarts.hpp"
#include "app/startup/registrations.hpp"
#include "config/compiled_config.hpp"
#include "framework/access/scopes.hpp"
#include "framework/assets/embedded_page.hpp"
#include "framework/bridge/bridge.hpp"
#include "framework/services/window/window.hpp"
#include "platform/descriptors.hpp"
#include "platform/known_folders.hpp"
#include "relay/listener.hpp"
#include "relay/save_bursts.hpp"

namespace trelmora::app {
namespace {

seam::WindowSpec window_spec(const context::WindowConfig& config, const context::RgbaIcon& icon) {
  seam::WindowSpec spec;
  spec.label = config.label;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.resizable = config.resizable;
  spec.maximizable = config.maximizable;
  spec.minimizable = config.minimizable;
  spec.closable = config.closable;
  spec.always_on_top = config.always_on_top;
  spec.decorations = config.decorations;
  spec.visible = config.visible;
  spec.focus = config.focus;
  spec.icon = {icon.rgba.data(), icon.width, icon.height};
  return spec;
}

logging::Level log_level(services::LogLevel level) {
  switch (level) {
    case services::LogLevel::Error:
      return logging::Level::Error;
    case services::LogLevel::Warn:
      return logging::Level::Warn;
    case services::LogLevel::Info:
      return logging::Level::Info;
    case services::LogLevel::Debug:
      return logging::Level::Debug;
    case services::LogLevel::Trace:
      break;
  }
  return logging::Level::Trace;
}

// The application builder: the toolkit with its defaults.
void open_toolkit(Assembly& assembly, int argc, char** argv) {
  assembly.argc = argc;
  assembly.argv = argv;
  try {
    assembly.desktop = seam::make_desktop(argc, argv);
  } catch (const std::exception& e) {
    fatal(std::string("error while running application: ") + e.what());
  }
}

// The context, on its own 8 MiB thread: from the compiled configuration and page, or from those
// the options give.
context::AppContext build_context(const RunOptions& options) {
  if (options.page == nullptr && options.app_config_json.empty()) {
    return context::app_context_or_exit();
  }
  return context::app_context_or_exit([&options] {
    return context::build_app_context_from(
        options.app_config_json.empty() ? config::app_config_json() : options.app_config_json,
        config::access_grant_json(), options.page ? *options.page : assets::embedded_page_assets());
  });
}

// What the services reach: the program's names, grant and folders, the runtime (and the relay's
// thread, for the commands), the windows, the page's events (once `page_bridge` is set), the
// command line, the log, and the way out.
void describe_environment(Assembly& assembly, context::AppContext& context,
                          runtime::Runtime& runtime,
                          const std::unique_ptr<bridge::Bridge>& page_bridge) {
  seam::Desktop& desktop = *assembly.desktop;
  assembly.relay_executor = runtime.relay_executor();
  services::Environment& env = assembly.environment;
  env.product_name = context.config.product_name;
  env.version = context.config.version;
  env.identifier = context.config.identifier;
  env.plugin_config = context.config.plugins;
  env.grants = &context.authority;
  env.folders = access::platform_folder_resolver(context.config.identifier);
  env.executor = runtime.executor();
  env.main_thread = &desktop;
  env.window = [&desktop](std::string_view label) { return desktop.window(label); };
  env.emit = [&page_bridge](std::string_view event, const nlohmann::json& payload) {
    if (page_bridge) page_bridge->emit(event, payload);
  };
  env.resource_dir = [] { return platform::executable_dir().value_or(std::filesystem::path()); };
  // Quitting writes the saves that wait for their write and lets the relay answer them, then
  // stops the runtime's workers and ends the process without tearing down its tasks.
  env.exit = [&runtime](int code) {
    relay::finish_relay_saves();
    runtime.stop();
    quit(code);
  };
  for (int i = 0; i < assembly.argc; ++i) env.argv.emplace_back(assembly.argv[i]);
  env.log = [](services::LogLevel level, std::string_view target, std::string_view message) {
    logging::log(log_level(level), target, message);
  };
}

// The registrations, in their order; the single-instance step ends a second launch here. Only
// then is the log file opened, by the process that keeps running.
void register_services(Assembly& assembly) {
  for (const auto& registration : registrations()) registration.build(assembly);
  open_log_file(assembly);
}

// The bridge that carries the page's calls: admitted against the grant, to the registry's
// services' operations and program's own commands.
std::unique_ptr<bridge::Bridge> connect_page(Assembly& assembly, context::AppContext& context,
                                             runtime::Runtime& runtime) {
  seam::Desktop& desktop = *assembly.desktop;
  bridge::Setup setup;
  setup.grants = &context.authority;
  setup.registry = &assembly.registry;
  setup.main_thread = &desktop;
  setup.executor = runtime.executor();
  setup.assets = &context.assets;
  setup.csp = context.config.csp;
  setup.os_info = os_info();
  setup.log = [](std::string_view line) { logging::warn(logging::SHELL_TARGET, line); };
  return std::make_unique<bridge::Bridge>(std::move(setup));
}

// Once the event loop runs: each window the configuration creates (the window "main"), with its
// page, then the setup step (the tray).
void open_windows(Assembly& assembly, const context::AppContext& context,
                  bridge::Bridge& page_bridge) {
  seam::Desktop& desktop = *assembly.desktop;
  for (const auto& config : context.config.windows) {
    if (!config.create) continue;
    auto parts =
        desktop.create_window(window_spec(config, context.default_window_icon),
                              [&assembly](seam::Window& window, seam::WindowEvent& event) {
                                if (event.kind == seam::WindowEvent::Kind::ThemeChanged) {
                                  services::emit_theme_changed(assembly.environment, event.theme);
                                }
                                hide_on_close(*assembly.desktop, window, event);
                              });
    if (!parts) fatal("Failed to setup app: " + parts.error());
    seam::WebView* view = parts->webview;
    const std::string page_url = std::string(seam::kPageOrigin) + "/" + config.url;
    auto handlers = page_bridge.attach(config.label, parts->window, view,
                                       [view] { return view->current_url(); });
    auto restarts = std::make_shared<PageRestarts>(
        *view, page_url, [](std::string_view line) { logging::warn(logging::SHELL_TARGET, line); },
        [](std::string_view line) { logging::error(logging::SHELL_TARGET, line); });
    handlers.on_process_ended = [restarts](seam::ProcessEnd why) {
      restarts->on_process_ended(why);
    };
    if (config.label == MAIN_WINDOW)
      assembly.bring_page_back = [restarts] { restarts->bring_back(); };
    view->set_handlers(std::move(handlers));
    for (auto& script : page_bridge.init_scripts()) view->add_init_script(std::move(script));
    // The relay is the page's alone: no frame inside it connects to the relay's port.
    view->reserve_port_for_page(relay::RELAY_PORT);
    view->load(page_url);
  }
  if (assembly.setup) assembly.setup();
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
  // Before any thread starts: the relay may hold many connections (see platform/descriptors.hpp).
  platform::raise_descriptor_limit();
  Assembly assembly;
  open_toolkit(assembly, argc, argv);
  context::AppContext context = build_context(options);
  runtime::Runtime runtime;
  std::unique_ptr<bridge::Bridge> page_bridge;
  describe_environment(assembly, context, runtime, page_bridge);
  register_services(assembly);
  page_bridge = connect_page(assembly, context, runtime);
  // Log-out, shut-down and a terminal's keys end the program as its Quit does.
  boost::asio::signal_set endings(runtime.executor(), SIGTERM, SIGINT, SIGHUP);
  endings.async_wait([&assembly](const boost::system::error_code& ec, int) {
    if (ec) return;
    assembly.environment.main_thread->post([&assembly] { assembly.environment.exit(0); });
  });
  assembly.desktop->run([&] { open_windows(assembly, context, *page_bridge); });
  assembly.environment.exit(0);
  return 0;  // not reached: exit ends the process
}

}  // namespace trelmora::app
