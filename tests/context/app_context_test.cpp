// The context built from the compiled-in configuration, page and grant.
#include <gtest/gtest.h>

#include <string>

#include "app/context/app_context.hpp"

namespace {

using namespace trelmora::context;

// Checks the start-up context at three depths. The first test builds it from the compiled-in texts
// and compares the result with literals, so a deliberate change to the configuration, grant or
// icon needs the matching change here. The next feeds hand-made texts to build_app_context_from
// and checks that each broken one comes back as an error value with its message. The last runs
// parse_semver, whose strict form the package version also has to meet, over accepted and refused
// texts.
TEST(BuildAppContext, CarriesTheConfiguration) {
  auto built = build_app_context();
  ASSERT_TRUE(built) << built.error();
  const AppConfig& c = built->config;
  EXPECT_EQ(c.product_name, "Trelmora");
  EXPECT_EQ(c.version, TRELMORA_VERSION);  // the VERSION file
  EXPECT_EQ(c.identifier, "com.quillmere.Trelmora");
  EXPECT_FALSE(c.csp);
  EXPECT_EQ(c.build.frontend_dist, "../build");
  EXPECT_EQ(c.build.dev_url.port, 1420);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));

  // Stops the test here on another count, because the reference below would index an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Trelmora");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 480);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.focusable && w.decorations && w.closable &&
              w.shadow && w.drag_drop_enabled && w.allow_link_preview && w.always_on_top);
  EXPECT_FALSE(w.resizable || w.maximizable || w.minimizable || w.center || w.fullscreen ||
               w.maximized || w.transparent || w.skip_taskbar || w.incognito ||
               w.zoom_hotkeys_enabled || w.use_https_scheme || w.javascript_disabled ||
               w.always_on_bottom || w.content_protected || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.x || w.y || w.min_width || w.max_height || w.theme || w.background_color ||
               w.devtools);

  // The lookups use at(), which throws on a missing key and so fails the test, where operator[] on
  // a const JSON object must not be given an absent key.
  const auto& updater = c.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/update/{{target}}/{{current_version}}")) << endpoint;
  EXPECT_FALSE(updater.at("pubkey").get<std::string>().empty());
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
  EXPECT_EQ(c.plugins.at("fs").at("requireLiteralLeadingDot"), false);

  EXPECT_EQ(built->package_info.name, "Trelmora");
  // Unlike the version compared with TRELMORA_VERSION above, this one is spelled out, so a new
  // release number has to be entered here too.
  EXPECT_EQ(built->package_info.version, (SemVer{2, 7, 3, "", ""}));

  // 32 x 32 pixels of 4 bytes each make 4096.
  EXPECT_EQ(built->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(built->authority.allowed.size(), 147u);
  EXPECT_TRUE(built->assets.get("/index.html"));
}

TEST(BuildAppContext, FailsWhenACompiledTextDoesNotRead) {
  const std::string grant = R"({"allow": []})";
  const trelmora::assets::AssetTableData page{};
  // Fills in just the package version and devUrl. The top-level "version" stays "1", which is not
  // of the major.minor.patch form, yet the good call at the end succeeds, so that field is not
  // held to it.
  auto config = [](const std::string& version, const std::string& dev_url) {
    return R"({"productName": "T", "version": "1", "identifier": "x",
               "build": {"frontendDist": "../build", "devUrl": ")" +
           dev_url + R"("}, "app": {"windows": [{"title": "T"}], "security": {}},
               "bundle": {"icon": []}, "plugins": {},
               "package": {"name": "T", "version": ")" +
           version + R"("}})";
  };
  // Each row spoils one input and keeps the others valid, so the message can come from one place:
  // 99999, for instance, is above the highest port, 65535. An empty error means that failure is
  // required but its wording is left open.
  const struct {
    std::string config;
    std::string grant;
    std::string error;
  } cases[] = {
      {config("2.7", "http://localhost:1420"), grant,
       "package version: expected major.minor.patch in \"2.7\""},
      {config("2.7.3", "localhost:1420"), grant,
       "devUrl: relative URL without a base: \"localhost:1420\""},
      {config("2.7.3", "http://localhost:99999"), grant,
       "devUrl: invalid port number in \"http://localhost:99999\""},
      {config("2.7.3", "http://localhost:1420"), R"({"deny": []})",
       "access grant: [json.exception.out_of_range.403] key 'allow' not found"},
      {"{", grant, ""},
  };
  for (const auto& c : cases) {
    auto built = build_app_context_from(c.config, c.grant, page);
    // Must be an ASSERT: error() may be read only when no value is held.
    ASSERT_FALSE(built) << c.config;
    if (!c.error.empty()) {
      EXPECT_EQ(built.error(), c.error);
    }
  }
  // The control case: the same helper with good values builds, so the failures above come from the
  // spoiled parts.
  EXPECT_TRUE(build_app_context_from(config("2.7.3", "http://localhost:1420"), grant, page));
}

TEST(ParseSemver, ReadsStrictVersions) {
  // The near misses mark the rules: "-01" is refused as a numeric pre-release part with a leading
  // zero while "+build.05" is allowed, and 99999999999999999999 does not fit in 64 bits.
  const struct {
    const char* text;
    bool valid;
    SemVer version;
  } cases[] = {
      {"2.7.3", true, {2, 7, 3, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"1.0.0-rc.1+build.05", true, {1, 0, 0, "rc.1", "build.05"}},
      {"10.20.30-alpha-beta", true, {10, 20, 30, "alpha-beta", ""}},
      {"2.7", false, {}},
      {"2.7.3.1", false, {}},
      {"02.7.3", false, {}},
      {"2.7.x", false, {}},
      {"2.7.3-", false, {}},
      {"2.7.3-01", false, {}},
      {"2.7.3+", false, {}},
      {"v2.7.3", false, {}},
      {"", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    }
  }
}

}  // namespace
