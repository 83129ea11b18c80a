/*
 * Pins down the exact JSON written for a preference record: the compact line, the indented file
 * layout and the JSON value with sorted keys. One record with awkward contents is then sent
 * through these writers and back through the readers, which must return an equal record. The
 * expected default texts come from shared test constants, so a change to a default or to the field
 * order shows up here.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/prefs_texts.hpp"
#include "json/writer.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {
namespace {

using test_support::kDefaultCompact;
using test_support::kDefaultFile;

// Each value set here differs from its default, so a writer or reader that dropped one of these
// fields would break the round trip.
Prefs changed() {
  Prefs p = default_prefs();
  p.ae_useZelvikSwatches = true;
  p.ai_detectParametricShapes = false;
  // Mixes a quote, a newline, a control character, a two-byte UTF-8 letter and a slash. The spaces
  // after \x1f and \xa9 also end those hex escapes, which would otherwise take in following hex
  // digits.
  p.hyperButton = "say \"hi\"\n\x1f caf\xc3\xa9 /";
  p.app_latestVersion = "2.8.0";
  p.buttonHide = {"AEFT-ILST-swatches", "AEFT-ILST-guides"};
  p.ae_relativePath = "";
  p.imageExport_scale = 0.5;
  p.ps_losslessColors = true;
  return p;
}

TEST(PrefsDefaults, TheTableOfDefaults) {
  const Prefs p = default_prefs();
  EXPECT_EQ(default_hyper_button(), "MERGE");
  EXPECT_EQ(default_relative_path(), "./Trelmora");
  // The member initialisers of Prefs and default_prefs() must agree.
  EXPECT_EQ(p, Prefs{});
  std::string out;
  prefs_to_compact_json(p, out);
  EXPECT_EQ(out, kDefaultCompact);
}

TEST(PrefsCompact, AppendsTheDefaultsAsOneLine) {
  // The text already in the buffer must survive: the writer appends and does not clear.
  std::string out = "prefix:";
  prefs_to_compact_json(default_prefs(), out);
  EXPECT_EQ(out, "prefix:" + std::string(kDefaultCompact));
  const std::string body = prefs_response_body(default_prefs());
  EXPECT_EQ(body, kDefaultCompact);
}

TEST(PrefsCompact, ValueEncodings) {
  // Whole numbers keep a ".0", and exponents have neither a plus sign nor leading zeros: 1e16 and
  // 1e-6.
  const std::pair<double, std::string_view> numbers[] = {
      {3, "3.0"}, {0.5, "0.5"}, {1e16, "1e16"}, {0.000001, "1e-6"}, {-2, "-2.0"}, {100, "100.0"},
  };
  for (const auto& [value, text] : numbers) {
    Prefs p = default_prefs();
    p.imageExport_scale = value;
    std::string out;
    prefs_to_compact_json(p, out);
    // The comma in the searched text ends the number, so 3.0 cannot match the start of a longer
    // one such as 3.05.
    EXPECT_NE(out.find("\"imageExport_scale\":" + std::string(text) + ","), std::string::npos)
        << out;
  }
  std::string out;
  prefs_to_compact_json(changed(), out);
  EXPECT_NE(out.find(R"("hyperButton":"say \"hi\"\n\u001f caf)"
                     "\xc3\xa9"
                     R"( /")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("buttonHide":["AEFT-ILST-swatches","AEFT-ILST-guides"])"),
            std::string::npos);
}

TEST(PrefsFile, DefaultLayoutByteForByte) {
  std::string out;
  prefs_to_file_json(default_prefs(), out);
  EXPECT_EQ(out, kDefaultFile);
}

TEST(PrefsFile, ListLayout) {
  Prefs p = default_prefs();
  p.buttonHide = {"AEFT-ILST-swatches", "AEFT-ILST-guides"};
  std::string out;
  prefs_to_file_json(p, out);
  // Including the next key checks the indent of the closing bracket and the comma after it.
  EXPECT_NE(out.find("  \"buttonHide\": [\n"
                     "    \"AEFT-ILST-swatches\",\n"
                     "    \"AEFT-ILST-guides\"\n"
                     "  ],\n"
                     "  \"ae_relativeExport\""),
            std::string::npos)
      << out;
  p.buttonHide = {"one"};
  out.clear();
  prefs_to_file_json(p, out);
  EXPECT_NE(out.find("  \"buttonHide\": [\n    \"one\"\n  ],\n"), std::string::npos) << out;
}

TEST(PrefsValue, SortedKeysForTheRelay) {
  EXPECT_EQ(json::to_compact(prefs_to_value(default_prefs())),
            R"({"ae_addHiddenFillStroke":true,"ae_appSwitch":true,)"
            R"("ae_collapseTransformPrecomps":false,"ae_relativeExport":true,)"
            R"("ae_relativePath":"./Trelmora","ae_scaleToCompWidth":false,)"
            R"("ae_useZelvikSwatches":false,"ai_detectParametricShapes":true,)"
            R"("ai_perCharacterStyle":true,"app_autoInstallCep":true,"app_autoInstallFigma":true,)"
            R"("app_latestVersion":"","app_launchInBg":false,"buttonHide":[],)"
            R"("figma_precompFrames":false,"hyperButton":"MERGE","imageExport_scale":2.0,)"
            R"("ps_losslessColors":false})");
}

TEST(PrefsRoundTrip, EveryFormReadsBackTheSameRecord) {
  const Prefs p = changed();
  std::string compact;
  prefs_to_compact_json(p, compact);
  std::string file;
  prefs_to_file_json(p, file);
  // Comparing with a whole Result makes a failed read count as unequal, so no separate success
  // check is needed.
  EXPECT_EQ(prefs_from_str(compact), Result<Prefs>(p));
  EXPECT_EQ(prefs_from_str(file), Result<Prefs>(p));
  EXPECT_EQ(prefs_from_json_object(prefs_to_value(p)), Result<Prefs>(p));
  // The library's own parser reads the compact text here, which checks that it is valid JSON
  // independently of prefs_from_str.
  EXPECT_EQ(prefs_from_json_object(nlohmann::json::parse(compact)), Result<Prefs>(p));
}

}  // namespace
}  // namespace trelmora::prefs
