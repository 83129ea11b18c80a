/*
 * Supplies the named start-up steps of the application and the facts about the operating system.
 * The steps work on a shared Assembly: one fills in its instance, another its setup callback, and
 * a third passes its registry to the updater service.
 */
#include "lib/app/registrations.hpp"

#include <filesystem>

#include <sys/utsname.h>

#include "framework/services/updater/updater.hpp"
#include "lib/app/shell.hpp"
#include "lib/logging/logging.hpp"

namespace trelmora::app {
namespace {

void register_logging(Assembly&) {
  auto folder = logging::default_log_folder();
  if (!folder) fatal("error while running application: " + folder.error());
  if (auto started = logging::init({*folder, true}); !started) {
    // The steps count on fatal and quit not returning, since the code after such checks uses the
    // result.
    fatal("error while running application: " + started.error());
  }
}

void register_single_instance(Assembly& assembly) {
  platform::SecondLaunch launch;
  for (int i = 1; i < assembly.argc; ++i) launch.args.emplace_back(assembly.argv[i]);
  // With an error code, a failed lookup yields an empty path instead of throwing.
  std::error_code ec;
  launch.cwd = std::filesystem::current_path(ec).string();
  auto lock = platform::acquire_instance(assembly.environment.identifier, launch);
  if (!lock) fatal("error while running application: " + lock.error());
  if (*lock == nullptr) quit(0);  // a second launch: the running instance has been told
  assembly.instance = std::move(*lock);
  // The callback keeps this raw pointer, so the desktop must exist by now and outlive the
  // listening.
  seam::Desktop* desktop = assembly.desktop.get();
  assembly.instance->listen([desktop](platform::SecondLaunch) {
    desktop->post([desktop] { on_second_instance(*desktop); });
  });
}

void register_setup_step(Assembly& assembly) {
  // Only stored here; the tray is created when setup is called, and the assembly must still be
  // alive then.
  assembly.setup = [&assembly] { create_tray(*assembly.desktop, assembly.environment.exit); };
}

// Services whose operations the page calls; each registers its operations in its place.
void no_operations(Assembly&) {}

}  // namespace

std::vector<Registration> registrations() {
  return {
      {"logging", register_logging},
      {"store", no_operations},
      {"single-instance", register_single_instance},
      {"setup", register_setup_step},
      {"os", no_operations},
      {"autostart", no_operations},
      {"fs", no_operations},
      {"shell", no_operations},
      {"process", no_operations},
      {"updater",
       [](Assembly& assembly) {
         services::register_updater(assembly.registry, assembly.environment);
       }},
      {"opener", no_operations},
  };
}

nlohmann::json os_info() {
  // Zeroed so that both fields read below are terminated strings even if the call fills nothing
  // in.
  utsname names{};
  ::uname(&names);
  return {{"platform", "linux"},   {"type", "linux"},  {"version", names.release},
          {"arch", names.machine}, {"family", "unix"}, {"eol", "\n"},
          {"exe_extension", ""}};
}

}  // namespace trelmora::app
