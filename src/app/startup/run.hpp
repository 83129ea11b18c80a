// Start-up: assembles the program and runs its event loop.
//
// In order: the service registrations (logging, key-value store, single instance, the setup step,
// operating-system information, start at log-in, file system, shell, process, updater, opener),
// the window-event handler and the program's command handler, the context on its 8 MiB thread
// (exit 101 when it cannot be built), then the build: the single-instance service ends a second
// launch with exit code 0 before any window or tray exists, and only after that does the logging
// service apply its size rule and open its file. When the event loop is ready the window "main" is
// created and loads "index.html" from the embedded page, then the setup step creates the tray.
// Returns only if the event loop ends.
#pragma once

#include <string_view>

#include "framework/assets/asset_table.hpp"

namespace trelmora::app {

struct RunOptions {
  // The page to serve instead of the embedded one (test builds serve a fixture page).
  const assets::AssetTableData* page = nullptr;
  // The configuration text to build the program from instead of the compiled one (test builds
  // name their own update server and key); empty: the compiled configuration.
  std::string_view app_config_json;
};

int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace trelmora::app
