/*
 * Builds the application context from a configuration text, an access grant text and the page's
 * assets. build_app_context feeds the built-in sources to build_app_context_from, which parses the
 * configuration, reads the windows and build settings, checks the package version and then reads
 * the grant. Helpers report faults in two ways: the version and URL parsers return an error, while
 * missing keys and wrong JSON types throw. build_app_context_from turns both into an error result,
 * so its callers handle a single form of failure.
 */
#include "app/context/app_context.hpp"

#include <charconv>

#include "base/result.hpp"
#include "config/compiled_config.hpp"
#include "framework/assets/embedded_page.hpp"

namespace trelmora::context {
namespace {

using nlohmann::json;

std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// False for empty text, which numeric_identifier relies on: the empty minor of "1..3" is refused
// there.
bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::uint64_t> numeric_identifier(std::string_view s, std::string_view what) {
  if (!is_digits(s))
    return std::unexpected("invalid " + std::string(what) + " number: " + quoted(s));
  // A lone "0" is valid, while "01" is refused.
  if (s.size() > 1 && s.front() == '0') {
    return std::unexpected("invalid leading zero in " + std::string(what) +
                           " number: " + quoted(s));
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Only digits get this far, so a failure here means overflow: 18446744073709551616 is one more
  // than 64 bits can hold.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::unexpected(std::string(what) + " number too large: " + quoted(s));
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric pre-release ones without leading
// zeros.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
  // Empty text is refused, so a bare trailing mark as in "1.2.3-" or "1.2.3+" is an error.
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    // For the last identifier dot is npos; the count is then far too large and substr cuts it at
    // the end of the text. After a trailing dot, start equals the size, which substr allows, and
    // the empty identifier is refused.
    std::string_view id = s.substr(start, dot - start);
    if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs"
                                           "tuvwxyz-") != std::string_view::npos) {
      return false;
    }
    // With the flag false, "rc.01" fails but "rc.0" and "rc.0a" pass, since the last identifier is
    // not purely numeric.
    if (!numeric_leading_zero_allowed && is_digits(id) && id.size() > 1 && id.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

template <typename T>
std::optional<T> optional_value(const json& object, const char* key) {
  auto it = object.find(key);
  // Null counts as absent. A present value of the wrong type makes get throw, which
  // build_app_context_from catches.
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// T follows the fallback unless it is named: 800.0 makes a width a double even when the JSON holds
// an integer. Text fallbacks need the explicit std::string, or T would be a character pointer.
template <typename T>
T value_or(const json& object, const char* key, T fallback) {
  return optional_value<T>(object, key).value_or(fallback);
}

WindowConfig window_from(const json& w) {
  WindowConfig c;
  // Keeps the window's object as it was written, without the defaults filled in below.
  c.keys = w;
  c.label = value_or<std::string>(w, "label", "main");
  c.create = value_or(w, "create", true);
  c.url = value_or<std::string>(w, "url", "index.html");
  // The one required key of a window: at throws when it is absent, while the other settings fall
  // back to a default or stay empty.
  c.title = w.at("title").get<std::string>();
  c.width = value_or(w, "width", 800.0);
  c.height = value_or(w, "height", 600.0);
  c.x = optional_value<double>(w, "x");
  c.y = optional_value<double>(w, "y");
  c.center = value_or(w, "center", false);
  c.min_width = optional_value<double>(w, "minWidth");
  c.min_height = optional_value<double>(w, "minHeight");
  c.max_width = optional_value<double>(w, "maxWidth");
  c.max_height = optional_value<double>(w, "maxHeight");
  c.resizable = value_or(w, "resizable", true);
  c.maximizable = value_or(w, "maximizable", true);
  c.minimizable = value_or(w, "minimizable", true);
  c.closable = value_or(w, "closable", true);
  c.always_on_top = value_or(w, "alwaysOnTop", false);
  c.always_on_bottom = value_or(w, "alwaysOnBottom", false);
  c.visible = value_or(w, "visible", true);
  c.focus = value_or(w, "focus", true);
  c.focusable = value_or(w, "focusable", true);
  c.decorations = value_or(w, "decorations", true);
  c.fullscreen = value_or(w, "fullscreen", false);
  c.maximized = value_or(w, "maximized", false);
  c.transparent = value_or(w, "transparent", false);
  c.shadow = value_or(w, "shadow", true);
  c.skip_taskbar = value_or(w, "skipTaskbar", false);
  c.drag_drop_enabled = value_or(w, "dragDropEnabled", true);
  c.theme = optional_value<std::string>(w, "theme");
  c.background_color = optional_value<std::string>(w, "backgroundColor");
  c.content_protected = value_or(w, "contentProtected", false);
  c.visible_on_all_workspaces = value_or(w, "visibleOnAllWorkspaces", false);
  c.incognito = value_or(w, "incognito", false);
  c.zoom_hotkeys_enabled = value_or(w, "zoomHotkeysEnabled", false);
  c.use_https_scheme = value_or(w, "useHttpsScheme", false);
  c.javascript_disabled = value_or(w, "javascriptDisabled", false);
  c.allow_link_preview = value_or(w, "allowLinkPreview", true);
  c.devtools = optional_value<bool>(w, "devtools");
  return c;
}

// Keys read with at are required, and a missing one throws. The returned error is used for a
// devUrl that does not parse.
Result<AppConfig> config_from(const json& doc) {
  AppConfig config;
  config.product_name = doc.at("productName").get<std::string>();
  config.version = doc.at("version").get<std::string>();
  config.identifier = doc.at("identifier").get<std::string>();
  for (const json& window : doc.at("app").at("windows"))
    config.windows.push_back(window_from(window));
  // The "security" object must exist, but its "csp" may be absent or null.
  config.csp = optional_value<std::string>(doc.at("app").at("security"), "csp");
  const json& build = doc.at("build");
  config.build.frontend_dist = build.at("frontendDist").get<std::string>();
  auto dev_url = parse_url(build.at("devUrl").get<std::string>());
  if (!dev_url) return std::unexpected("devUrl: " + dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.bundle_icons = doc.at("bundle").at("icon").get<std::vector<std::string>>();
  config.plugins = doc.at("plugins");
  return config;
}

}  // namespace

// Takes the text apart from the right: "1.2.3-rc.1+b7" gives build "b7", then pre-release "rc.1",
// then the core "1.2.3".
Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part must go first because it may hold hyphens: in "1.2.3+a-b" a search for the
  // hyphen would otherwise find a pre-release "b".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, true)) {
      return std::unexpected("invalid build metadata in " + quoted(text));
    }
  }
  // The first hyphen splits, so later ones belong to the pre-release: "1.2.3-a-b" gives "a-b".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre, false)) {
      return std::unexpected("invalid pre-release in " + quoted(text));
    }
  }
  std::size_t dot1 = core.find('.');
  std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    return std::unexpected("expected major.minor.patch in " + quoted(text));
  }
  auto major = numeric_identifier(core.substr(0, dot1), "major");
  auto minor = numeric_identifier(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  auto patch = numeric_identifier(core.substr(dot2 + 1), "patch");
  // When several numbers are bad, the leftmost one is reported.
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

Result<Url> parse_url(std::string_view text) {
  Url url;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return std::unexpected("relative URL without a base: " + quoted(text));
  }
  url.scheme = std::string(text.substr(0, colon));
  if (url.scheme.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") !=
      std::string::npos) {
    return std::unexpected("invalid scheme in " + quoted(text));
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // An address without a slash after the host gets the path "/".
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::size_t port_colon = authority.rfind(':');
  // Without a colon port_colon is npos, and the whole authority becomes the host.
  std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) return std::unexpected("empty host in " + quoted(text));
  url.host = std::string(host);
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be a number, so "80x" and an empty port fail. The range test has to
    // precede the cast to 16 bits, which would turn 65536 into 0.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected("invalid port number in " + quoted(text));
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

Result<AppContext> build_app_context_from(std::string_view config_json, std::string_view grant_json,
                                          const assets::AssetTableData& page) {
  // Covers JSON syntax errors, missing keys and wrong types alike; they come back as one error
  // text with a common prefix.
  try {
    json doc = json::parse(config_json);
    auto config = config_from(doc);
    if (!config) return std::unexpected(config.error());

    assets::AssetTable table(page);

    const json& package = doc.at("package");
    // This version must be a full semantic version, whereas the configuration's own "version" is
    // taken over as text.
    auto version = parse_semver(package.at("version").get<std::string>());
    if (!version) return std::unexpected("package version: " + version.error());
    // An absent author list or description becomes empty text. Unlike optional_value, value does
    // not accept null here: it throws.
    PackageInfo info{package.at("name").get<std::string>(), std::move(*version),
                     package.value("authors", std::string()),
                     package.value("description", std::string())};

    auto authority = access::grants_from_json(json::parse(grant_json));
    // The grant reader's own error is passed on without the prefix that a JSON syntax error in the
    // grant gets.
    if (!authority) return std::unexpected(authority.error());

    return AppContext{std::move(*config), table, default_window_icon(), std::move(info),
                      std::move(*authority)};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("application configuration: ") + e.what());
  }
}

// Nothing is cached here: each call parses both texts again.
Result<AppContext> build_app_context() {
  return build_app_context_from(config::app_config_json(), config::access_grant_json(),
                                assets::embedded_page_assets());
}

}  // namespace trelmora::context
