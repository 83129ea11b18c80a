// The default preferences record in the texts the program writes, byte for byte.
#pragma once

#include <string_view>

namespace trelmora::test_support {

// Compact, keys in declaration order: the command answer and the relay's compact form.
inline constexpr std::string_view kDefaultCompact =
    R"({"ae_useZelvikSwatches":false,"ai_detectParametricShapes":true,"hyperButton":"MERGE",)"
    R"("ae_appSwitch":true,"ae_collapseTransformPrecomps":false,"ae_scaleToCompWidth":false,)"
    R"("ai_perCharacterStyle":true,"figma_precompFrames":false,"app_autoInstallCep":true,)"
    R"("app_autoInstallFigma":true,"app_launchInBg":false,"app_latestVersion":"","buttonHide":[],)"
    R"("ae_relativeExport":true,"ae_relativePath":"./Trelmora","ae_addHiddenFillStroke":true,)"
    R"("imageExport_scale":2.0,"ps_losslessColors":false})";

// prefs.json with the defaults: two-space indent, no line feed after the closing brace.
inline constexpr std::string_view kDefaultFile = R"({
  "ae_useZelvikSwatches": false,
  "ai_detectParametricShapes": true,
  "hyperButton": "MERGE",
  "ae_appSwitch": true,
  "ae_collapseTransformPrecomps": false,
  "ae_scaleToCompWidth": false,
  "ai_perCharacterStyle": true,
  "figma_precompFrames": false,
  "app_autoInstallCep": true,
  "app_autoInstallFigma": true,
  "app_launchInBg": false,
  "app_latestVersion": "",
  "buttonHide": [],
  "ae_relativeExport": true,
  "ae_relativePath": "./Trelmora",
  "ae_addHiddenFillStroke": true,
  "imageExport_scale": 2.0,
  "ps_losslessColors": false
})";

}  // namespace trelmora::test_support
