// The notification-area icon as the rest of the program sees it; implemented by the toolkit
// backend. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace trelmora::seam {

class Tray {
 public:
  virtual ~Tray() = default;

  virtual std::string_view id() const = 0;
  // Shows a PNG picture. Fails with the decoder's text when the bytes are no picture
  // (`decode_failed`), with the toolkit's when the picture cannot be set.
  struct PictureError {
    bool decode_failed = false;
    std::string text;
  };
  virtual std::expected<void, PictureError> set_picture(std::span<const std::uint8_t> png) = 0;
  // True while a tray host of the desktop shows the icon (a status-notifier host or an XEmbed
  // tray), so that the user can reach it.
  virtual bool has_host() const = 0;
};

// What happens over the icon, as the backend reports it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Pressed, Released };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Released;
};

}  // namespace trelmora::seam
