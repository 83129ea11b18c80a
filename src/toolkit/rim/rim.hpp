// The tray picture with a rim, so that its glyph stands out on any panel.
//
// A tray host draws the picture on its panel, whose colour the program cannot learn: GNOME's top
// bar is black in light and in dark mode, most default panels are dark, some are light, and a
// translucent bar shows the wallpaper through. A glyph in one tone vanishes on a panel of that
// tone. So every glyph gets a rim of the opposite tone around its outline: a black glyph a white
// rim, a white glyph a black one. On any background one of black and white has a contrast ratio of
// at least 4.58:1 (the square root of their 21:1), so either the glyph or its rim draws the
// glyph's shape against the panel.
//
// The rim follows the picture's whole outline (the notification dot gets it as well); the
// picture's own pixels are drawn over it unchanged, so the glyph's tone and the dot's colour stay.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trelmora::toolkit::rim {

// Rim width in pixels for a picture of `width` pixels: a sixteenth of it, at least 1, so that it
// is still a pixel wide when a host scales the picture to 16 pixels.
int rim_width(std::uint32_t width);

// The picture (straight RGBA rows from the top) with its rim, same size. The glyph's tone is the
// mean brightness of its opaque grey pixels (coloured ones, the dot, do not count): light glyphs
// get a black rim, dark ones a white rim. A picture with no opaque pixel comes back unchanged.
std::vector<std::uint8_t> with_rim(std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba);

}  // namespace trelmora::toolkit::rim
