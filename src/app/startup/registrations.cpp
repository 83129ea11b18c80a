/*
 * Fills the shared Assembly step by step: each entry of the ordered table is a function that takes
 * the Assembly and adds to it. Some steps act at once, others store callbacks that run later in
 * the event loop. The desktop and environment must be in place beforehand, and open_log_file needs
 * the folder found by the logging step.
 */
#include "app/startup/registrations.hpp"

#include <filesystem>

#include "app/commands/commands.hpp"
#include "app/logging/logging.hpp"
#include "app/startup/desktop_handlers.hpp"
#include "framework/services/app/app.hpp"
#include "framework/services/autostart/autostart.hpp"
#include "framework/services/event/event.hpp"
#include "framework/services/fs/fs.hpp"
#include "framework/services/log/log.hpp"
#include "framework/services/opener/opener.hpp"
#include "framework/services/os/os.hpp"
#include "framework/services/path/path.hpp"
#include "framework/services/process/process.hpp"
#include "framework/services/shell/shell.hpp"
#include "framework/services/store/store.hpp"
#include "framework/services/updater/updater.hpp"
#include "framework/services/window/window.hpp"

namespace trelmora::app {
namespace {

// The folder now; the file once this process is known to keep running (open_log_file).
void register_logging(Assembly& assembly) {
  auto folder = logging::default_log_folder();
  if (!folder) fatal("error while running application: " + folder.error());
  assembly.log_folder = std::move(*folder);
}

void register_single_instance(Assembly& assembly) {
  platform::SecondLaunch launch;
  for (int i = 1; i < assembly.argc; ++i) launch.args.emplace_back(assembly.argv[i]);
  std::error_code ec;
  // The error_code form gives an empty path when the lookup fails instead of throwing, so the
  // launch goes on with an empty cwd.
  launch.cwd = std::filesystem::current_path(ec).string();
  auto lock = platform::acquire_instance(assembly.environment.identifier, launch);
  if (!lock) fatal("error while running application: " + lock.error());
  if (*lock == nullptr) quit(0);  // a second launch: the running instance has been told
  assembly.instance = std::move(*lock);
  assembly.instance->listen([&assembly](platform::SecondLaunch) {
    // Posted to the desktop instead of done in the callback. bring_page_back is read when the task
    // runs, since it is still empty at registration. Both lambdas hold the Assembly by reference,
    // so it must outlive them.
    assembly.desktop->post(
        [&assembly] { on_second_instance(*assembly.desktop, assembly.bring_page_back); });
  });
}

void register_setup_step(Assembly& assembly) {
  // Only stored here; open_windows calls it after making the windows. The inner check covers a
  // configuration that creates no main window, where bring_page_back stays empty and calling it
  // would throw.
  assembly.setup = [&assembly] {
    create_tray(*assembly.desktop, assembly.environment.exit, [&assembly] {
      if (assembly.bring_page_back) assembly.bring_page_back();
    });
  };
}

// The program's own commands, beside the services' operations in the one registry.
void register_program_commands(Assembly& assembly) {
  commands::Context context;
  context.executor = assembly.environment.executor;
  context.relay_executor = assembly.relay_executor;
  // A plain pointer, because the Assembly keeps ownership; the handler must not be called after
  // that desktop is gone.
  seam::Desktop* desktop = assembly.desktop.get();
  context.app.switch_tray_icon = [desktop](std::string_view name) {
    switch_tray_icon(*desktop, name);
  };
  commands::register_commands(assembly.registry, std::move(context));
}

// A service whose operations the page calls, registered in its place.
template <auto Register>
void service(Assembly& assembly) {
  Register(assembly.registry, assembly.environment);
}

}  // namespace

void open_log_file(const Assembly& assembly) {
  if (auto started = logging::init({assembly.log_folder, true}); !started) {
    fatal("error while running application: " + started.error());
  }
}

std::vector<Registration> registrations() {
  // Order matters: logging and store stand before single-instance and so run in a second launch
  // too, while the steps after it run only in the process that goes on.
  return {
      {"logging", register_logging},
      {"store", service<services::register_store>},
      {"single-instance", register_single_instance},
      {"setup", register_setup_step},
      {"os", service<services::register_os>},
      {"autostart", service<services::register_autostart>},
      {"fs", service<services::register_fs>},
      {"shell", service<services::register_shell>},
      {"process", service<services::register_process>},
      {"updater", service<services::register_updater>},
      {"opener", service<services::register_opener>},
      {"commands", register_program_commands},
      // The framework's own services, which every application built on it has.
      {"window", service<services::register_window>},
      {"event", service<services::register_event>},
      {"app", service<services::register_app>},
      {"log", service<services::register_log>},
      {"path", service<services::register_path>},
  };
}

nlohmann::json os_info() {
  return services::os_values();
}

}  // namespace trelmora::app
