// Pictures compiled into the program: the default window icon and the four tray pictures
// (resources/icons, rendered by resources/icons/scripts/make-icons).
#pragma once

#include <cstdint>
#include <span>

namespace trelmora::context {

// Uncompressed RGBA pixels: rows from the top, pixels from the left, 4 bytes each.
struct RgbaIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 32 x 32 pixels, 4,096 bytes: the glyph in white on a dark blue-green rounded square.
RgbaIcon default_window_icon();

// The tray pictures, 128 x 128 RGBA PNG files: white glyphs for a dark task bar, black ones for a
// light task bar, with or without the amber notification dot.
enum class TrayPicture { DefaultDark, DefaultLight, NotifyDark, NotifyLight };

std::span<const std::uint8_t> tray_picture_png(TrayPicture picture);

}  // namespace trelmora::context
