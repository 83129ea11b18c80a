/*
 * Hands out views of picture bytes linked into the program: the spans point straight at static
 * arrays, so the caller frees nothing and a view stays valid as long as the process runs.
 */
#include "app/context/icons.hpp"

#include <cstddef>

namespace trelmora::context {
namespace embedded {
// These declarations give the arrays no bound, so each comes with a size symbol that must describe
// the same data.
extern const std::uint8_t window_icon[];
extern const std::size_t window_icon_size;
extern const std::uint8_t tray_default_dark[];
extern const std::size_t tray_default_dark_size;
extern const std::uint8_t tray_default_light[];
extern const std::size_t tray_default_light_size;
extern const std::uint8_t tray_notify_dark[];
extern const std::size_t tray_notify_dark_size;
extern const std::uint8_t tray_notify_light[];
extern const std::size_t tray_notify_light_size;
}  // namespace embedded

RgbaIcon default_window_icon() {
  return {{embedded::window_icon, embedded::window_icon_size}, 32, 32};
}

std::span<const std::uint8_t> tray_picture_png(TrayPicture picture) {
  switch (picture) {
    case TrayPicture::DefaultDark:
      return {embedded::tray_default_dark, embedded::tray_default_dark_size};
    case TrayPicture::NotifyDark:
      return {embedded::tray_notify_dark, embedded::tray_notify_dark_size};
    case TrayPicture::NotifyLight:
      return {embedded::tray_notify_light, embedded::tray_notify_light_size};
    // Leaves the switch for the return below, which also answers a value outside the enumeration.
    case TrayPicture::DefaultLight:
      break;
  }
  return {embedded::tray_default_light, embedded::tray_default_light_size};
}

}  // namespace trelmora::context
