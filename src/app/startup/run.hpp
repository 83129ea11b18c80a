// Start-up: assembles the program and runs its event loop.
//
// In order:
//  1. the process's descriptor limit is raised, before any thread starts;
//  2. the toolkit opens ("error while running application: {}" and exit code 101 when it cannot);
//  3. the context is built on its 8 MiB thread (exit code 101 when it cannot be built);
//  4. the runtime starts and the environment the services reach is filled in;
//  5. the services register in their order (logging, key-value store, single instance, the setup
//     step, operating-system information, start at log-in, file system, shell, process, updater,
//     opener, the program's own commands, then the framework's window, event, app, log and path):
//     the single-instance service ends a second launch with exit code 0 before any window or tray
//     exists, and only after that does the logging service apply its size rule and open its file;
//  6. the bridge for the page is made, over the registry that step 5 filled;
//  7. the event loop runs: once it is ready, the window "main" is created and loads "index.html"
//     from the embedded page ("Failed to setup app: {}" and exit code 101 when it cannot), then
//     the setup step creates the tray.
// A failing step writes its one line to standard error through `fatal`, or through the context's
// own stop (see context_thread.hpp). When the event loop ends the process ends with exit code 0:
// `run` does not return.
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
