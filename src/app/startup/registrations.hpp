// What the program registers in its order, the framework services and its own commands, and what
// they reach.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "framework/operations/registry.hpp"
#include "framework/seam/desktop.hpp"
#include "framework/services/environment.hpp"
#include "platform/single_instance.hpp"

namespace trelmora::app {

// What start-up assembles; the registrations fill it in their order.
struct Assembly {
  int argc = 0;
  char** argv = nullptr;
  services::Environment environment;
  // The relay's own thread, where the command `start_server` runs the relay.
  boost::asio::any_io_executor relay_executor;
  operations::Registry registry;
  std::unique_ptr<platform::InstanceLock> instance;
  std::unique_ptr<seam::Desktop> desktop;
  // The log folder, found by the logging registration.
  std::filesystem::path log_folder;
  // The setup step, run once the window "main" exists.
  std::function<void()> setup;
  // Brings the page of the window "main" back after its restarts stopped; set with the window.
  std::function<void()> bring_page_back;
};

struct Registration {
  std::string_view name;
  std::function<void(Assembly&)> build;
};

// The seventeen registrations, in the program's order: eleven services and steps, the program's
// own commands, then the framework's own services (window, event, app, log, path). A new service
// or step goes here, in its place.
std::vector<Registration> registrations();

// Applies the log file's size rule and opens the file (fatal when it cannot be opened). Called
// after the registrations, once the single-instance registration has let this process go on: a
// second launch never touches the running program's log.
void open_log_file(const Assembly& assembly);

// {platform, type, version, ...}: what the page finds without a call.
nlohmann::json os_info();

}  // namespace trelmora::app
