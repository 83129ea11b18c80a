// The data of the status-notifier protocol: the picture's byte order and the menu's layout as a
// host reads it.
#include "toolkit/sni/status_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trelmora::toolkit::sni;

// Two pixels, four bytes each: 11 22 33 44 becomes 44 11 22 33, the alpha moved to the front. The
// second pixel has alpha 0 and keeps its colour bytes FF 00 80, so the colours are not multiplied
// by the alpha.
TEST(IconPixmap, IsArgbInNetworkByteOrder) {
  const std::vector<std::uint8_t> rgba{0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x80, 0x00};
  EXPECT_EQ(argb_from_rgba(rgba),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xFF, 0x00, 0x80}));
}

// Doubling makes an underscore literal for the host: "save_as" becomes "save__as", and "__"
// becomes four.
TEST(MenuLabel, AnUnderscoreIsTextNotAMnemonic) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"Quit Trelmora", "Quit Trelmora"},
      {"save_as", "save__as"},
      {"__", "____"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_label(c.text), c.label) << c.text;
}

// The layout as text, the way a host's GetLayout answer reads.
std::string layout(int parent, int depth, const std::vector<std::string>& properties) {
  // The second entry is disabled and has an underscore, so the layout also shows `enabled` as
  // false and the doubled label. The 7 comes back as the first number of the answer.
  const std::vector<MenuEntry> menu{{"quit", "Quit Trelmora", true}, {"off", "Off_line", false}};
  GVariant* answer = menu_layout(menu, 7, parent, depth, properties);
  if (answer == nullptr) return "none";
  // Takes over the floating reference, so that the unref below releases the value.
  g_variant_ref_sink(answer);
  EXPECT_TRUE(g_variant_is_of_type(answer, G_VARIANT_TYPE("(u(ia{sv}av))")));
  gchar* text = g_variant_print(answer, FALSE);
  std::string out = text;
  g_free(text);
  g_variant_unref(answer);
  return out;
}

// Depth 0 gives the root without children, 1 adds the entries, and -1 sets no limit. An empty
// property list asks for every property; {"label"} leaves the root's own set empty, since it has
// no label. Parents 3 and -1 match no entry and give no layout.
TEST(MenuLayout, TheRootHoldsTheEntriesWithIdsFromOne) {
  const struct {
    int parent;
    int depth;
    std::vector<std::string> properties;
    const char* expected;
  } cases[] = {
      {0,
       -1,
       {},
       "(7, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Quit Trelmora'>, "
       "'enabled': <true>, 'visible': <true>}, @av [])>, <(2, {'label': <'Off__line'>, 'enabled': "
       "<false>, 'visible': <true>}, @av [])>]))"},
      {0, 0, {}, "(7, (0, {'children-display': <'submenu'>}, []))"},
      {0,
       1,
       {"label"},
       "(7, (0, {}, [<(1, {'label': <'Quit Trelmora'>}, @av [])>, <(2, {'label': <'Off__line'>}, "
       "@av [])>]))"},
      {1, -1, {"enabled"}, "(7, (1, {'enabled': <true>}, []))"},
      {3, -1, {}, "none"},
      {-1, -1, {}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout(c.parent, c.depth, c.properties), c.expected) << c.parent << "/" << c.depth;
  }
}

}  // namespace
