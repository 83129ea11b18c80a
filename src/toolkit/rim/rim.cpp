#include "toolkit/rim/rim.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace trelmora::toolkit::rim {
namespace {

// Opaque enough to count as the glyph, and grey enough not to be a coloured mark.
constexpr int kOpaque = 128;
constexpr int kGreyTolerance = 32;

struct Offset {
  int dx;
  int dy;
  float cover;  // how much of a pixel at this distance the rim's round edge covers
};

// The disc of radius `radius` around a pixel, with a soft one-pixel edge.
std::vector<Offset> disc(int radius) {
  std::vector<Offset> offsets;
  for (int dy = -radius - 1; dy <= radius + 1; ++dy) {
    for (int dx = -radius - 1; dx <= radius + 1; ++dx) {
      const float cover = std::clamp(
          static_cast<float>(radius) + 0.5f - std::hypot(float(dx), float(dy)), 0.f, 1.f);
      if (cover > 0) offsets.push_back({dx, dy, cover});
    }
  }
  return offsets;
}

// 0 (black) or 255 (white): the tone that stands against the glyph's.
std::uint8_t rim_tone(std::span<const std::uint8_t> rgba) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const auto [lo, hi] = std::minmax({rgba[i], rgba[i + 1], rgba[i + 2]});
    if (rgba[i + 3] < kOpaque || hi - lo > kGreyTolerance) continue;
    sum += (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3.0;
    ++count;
  }
  return count > 0 && sum / double(count) > 127.5 ? 0 : 255;
}

}  // namespace

int rim_width(std::uint32_t width) {
  return std::max(1, static_cast<int>(std::lround(width / 16.0)));
}

std::vector<std::uint8_t> with_rim(std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (rgba.size() < std::size_t(width) * height * 4) return out;
  const std::uint8_t tone = rim_tone(rgba);
  const auto offsets = disc(rim_width(width));
  auto alpha = [&](int x, int y) { return rgba[(std::size_t(y) * width + x) * 4 + 3] / 255.f; };

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The rim's opacity here: the most any nearby pixel of the picture lends it.
      float rim = 0;
      for (const auto& o : offsets) {
        const int sx = x + o.dx;
        const int sy = y + o.dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        rim = std::max(rim, alpha(sx, sy) * o.cover);
        if (rim >= 1) break;
      }
      // The picture's pixel over the rim.
      std::uint8_t* px = &out[(std::size_t(y) * width + x) * 4];
      const float a = px[3] / 255.f;
      const float under = rim * (1 - a);
      const float total = a + under;
      if (total <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>(std::lround((px[c] * a + tone * under) / total));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(total * 255));
    }
  }
  return out;
}

}  // namespace trelmora::toolkit::rim
