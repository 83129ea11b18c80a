// The table of the 18 settings, shared by the readers and writers of this module (not part of its
// interface).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "prefs/prefs.hpp"

namespace trelmora::prefs::detail {

enum class Kind { Bool, Text, List, Number };

struct Field {
  std::string_view key;
  Kind kind;
  bool Prefs::*flag = nullptr;
  std::string Prefs::*text = nullptr;
  std::vector<std::string> Prefs::*list = nullptr;
  double Prefs::*number = nullptr;
};

constexpr Field flag(std::string_view key, bool Prefs::*member) {
  return {key, Kind::Bool, member};
}
constexpr Field text(std::string_view key, std::string Prefs::*member) {
  return {key, Kind::Text, nullptr, member};
}

// Declaration order: the order of the file, the compact text and the positional form.
inline constexpr std::array<Field, 18> kFields = {
    flag("ae_useZelvikSwatches", &Prefs::ae_useZelvikSwatches),
    flag("ai_detectParametricShapes", &Prefs::ai_detectParametricShapes),
    text("hyperButton", &Prefs::hyperButton),
    flag("ae_appSwitch", &Prefs::ae_appSwitch),
    flag("ae_collapseTransformPrecomps", &Prefs::ae_collapseTransformPrecomps),
    flag("ae_scaleToCompWidth", &Prefs::ae_scaleToCompWidth),
    flag("ai_perCharacterStyle", &Prefs::ai_perCharacterStyle),
    flag("figma_precompFrames", &Prefs::figma_precompFrames),
    flag("app_autoInstallCep", &Prefs::app_autoInstallCep),
    flag("app_autoInstallFigma", &Prefs::app_autoInstallFigma),
    flag("app_launchInBg", &Prefs::app_launchInBg),
    text("app_latestVersion", &Prefs::app_latestVersion),
    Field{"buttonHide", Kind::List, nullptr, nullptr, &Prefs::buttonHide},
    flag("ae_relativeExport", &Prefs::ae_relativeExport),
    text("ae_relativePath", &Prefs::ae_relativePath),
    flag("ae_addHiddenFillStroke", &Prefs::ae_addHiddenFillStroke),
    Field{"imageExport_scale", Kind::Number, nullptr, nullptr, nullptr, &Prefs::imageExport_scale},
    flag("ps_losslessColors", &Prefs::ps_losslessColors),
};

// The index of the setting a key names (byte for byte), or -1.
inline int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

// The expectation named by a type error of each kind.
constexpr std::string_view expected_for(Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return "a boolean";
    case Kind::Text:
      return "a string";
    case Kind::List:
      return "a sequence";
    case Kind::Number:
      return "f64";
  }
  return "";
}

}  // namespace trelmora::prefs::detail
