/*
 * Builds the default record; its two texts repeat the initialisers in Prefs, so both places must
 * change together.
 */
#include "prefs/prefs.hpp"

namespace trelmora::prefs {

std::string default_hyper_button() {
  return "MERGE";
}

std::string default_relative_path() {
  return "./Trelmora";
}

Prefs default_prefs() {
  Prefs prefs;
  prefs.hyperButton = default_hyper_button();
  prefs.ae_relativePath = default_relative_path();
  return prefs;
}

}  // namespace trelmora::prefs
