// The application context: everything the program knows about itself before it reads a file,
// built from compiled-in data on the context thread and handed to the framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context/icons.hpp"
#include "base/result.hpp"
#include "framework/access/grant.hpp"
#include "framework/assets/asset_table.hpp"

namespace trelmora::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers after "-", or empty
  std::string build;  // build metadata after "+", or empty

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads a semantic version ("2.7.3", "1.0.0-rc.1+build.5").
Result<SemVer> parse_semver(std::string_view text);

// An absolute address as the configuration uses it: scheme, host, port, path.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};

Result<Url> parse_url(std::string_view text);

// The window's configuration keys. `keys` holds every key of the window object as written; the
// members below are the values that shape the window.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> theme;
  std::optional<std::string> background_color;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  std::optional<bool> devtools;
  nlohmann::json keys;
};

struct BuildConfig {
  std::string frontend_dist;  // the built page that becomes the embedded assets
  Url dev_url;                // development builds only
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;  // none configured
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // service configuration by service key ("updater", "fs")
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

struct AppContext {
  AppConfig config;
  assets::AssetTable assets;
  RgbaIcon default_window_icon;
  // The context carries no application icon, no tray icon (the tray makes its own) and no extra
  // scripts for the page.
  PackageInfo package_info;
  access::AccessGrants authority;
};

// Builds the context from the compiled-in configuration, page and grant. Fails only when a
// compiled-in text does not read as its value, which a correct build rules out.
Result<AppContext> build_app_context();

// The same steps over given texts and table (what build_app_context passes is compiled in).
Result<AppContext> build_app_context_from(std::string_view config_json, std::string_view grant_json,
                                          const assets::AssetTableData& page);

}  // namespace trelmora::context
