// The tray pictures with their rim, drawn on panels of every tone and scaled down the way a tray
// host scales them: the glyph's shape keeps a contrast ratio of at least 3:1 against the panel.
#include "toolkit/rim/rim.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using trelmora::toolkit::rim::with_rim;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

GdkPixbuf* to_pixbuf(const Picture& p) {
  auto* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height, p.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

Picture from_pixbuf(GdkPixbuf* pixbuf) {
  Picture p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < p.height; ++y) {
    p.rgba.insert(p.rgba.end(), pixels + y * stride, pixels + y * stride + p.width * 4);
  }
  return p;
}

Picture load(const std::string& name) {
  GError* error = nullptr;
  const std::string path = std::string(TRAY_PICTURES) + "/" + name + ".png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  EXPECT_NE(pixbuf, nullptr) << path;
  if (pixbuf == nullptr) {
    g_error_free(error);
    return {};
  }
  Picture p = from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return p;
}

// Scaled as a host scales a large picture down to its panel's icon size.
Picture scaled(const Picture& p, int size) {
  if (size == p.width) return p;
  GdkPixbuf* source = to_pixbuf(p);
  GdkPixbuf* small = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
  Picture out = from_pixbuf(small);
  g_object_unref(small);
  g_object_unref(source);
  return out;
}

bool grey(const std::uint8_t* px) {
  return std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) <= 32;
}

// The glyph alone (opaque grey pixels, the dot left out) as an opaque mask.
Picture glyph_mask(const Picture& p) {
  Picture mask = p;
  for (std::size_t i = 0; i < mask.rgba.size(); i += 4) {
    const bool glyph = p.rgba[i + 3] >= 128 && grey(&p.rgba[i]);
    std::memset(&mask.rgba[i], 255, 3);
    mask.rgba[i + 3] = glyph ? p.rgba[i + 3] : 0;
  }
  return mask;
}

struct Rgb {
  double r, g, b;
};

double luminance(Rgb c) {
  auto linear = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(Rgb a, Rgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double median(std::vector<double> values) {
  if (values.empty()) return 1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The glyph's contrast against `panel` once `shown` is drawn on it: the better of its core (the
// pixels the glyph covers) and its outline (the pixels around it that the picture covers, the
// dot's left out); each draws the glyph's shape. Each is the median contrast of its pixels.
double glyph_contrast(const Picture& shown, const Picture& glyph, Rgb panel) {
  std::vector<double> core;
  std::vector<double> outline;
  for (std::size_t i = 0; i < shown.rgba.size(); i += 4) {
    const std::uint8_t* px = &shown.rgba[i];
    const double a = px[3] / 255.0;
    const Rgb seen{px[0] * a + panel.r * (1 - a), px[1] * a + panel.g * (1 - a),
                   px[2] * a + panel.b * (1 - a)};
    if (glyph.rgba[i + 3] >= 128) {
      core.push_back(contrast(seen, panel));
    } else if (px[3] >= 128 && grey(px)) {
      outline.push_back(contrast(seen, panel));
    }
  }
  return std::max(median(core), median(outline));
}

const struct Panel {
  const char* name;
  Rgb colour;
} kPanels[] = {
    // As measured on screenshots of each host's default panel around the icon.
    {"black (GNOME's top bar, tint2)", {0, 0, 0}},
    {"GNOME's top bar over the overview", {0x23, 0x23, 0x23}},
    {"XFCE's dark panel", {0x35, 0x35, 0x35}},
    {"waybar's tray", {0x29, 0x80, 0xb9}},
    {"middle grey", {0x76, 0x76, 0x76}},
    {"light grey", {0xf6, 0xf5, 0xf4}},
    {"white", {0xff, 0xff, 0xff}},
};

const char* const kPictures[] = {"default-dark", "default-light", "notify-dark", "notify-light"};

TEST(Rim, EveryGlyphStandsOutOnEveryPanelAtEverySize) {
  for (const char* name : kPictures) {
    const Picture picture = load(name);
    ASSERT_EQ(picture.width, 128) << name;
    Picture rimmed = picture;
    rimmed.rgba = with_rim(128, 128, picture.rgba);
    const Picture glyph = glyph_mask(picture);
    for (int size : {128, 24, 22, 16}) {
      const Picture shown = scaled(rimmed, size);
      const Picture mask = scaled(glyph, size);
      for (const auto& panel : kPanels) {
        EXPECT_GE(glyph_contrast(shown, mask, panel.colour), 3.0)
            << name << " at " << size << " px on " << panel.name;
      }
    }
  }
}

TEST(Rim, WithoutItAGlyphOfThePanelsToneVanishes) {
  // The measure sees the fault the rim mends: the black glyph on a black panel.
  const Picture picture = load("default-light");
  const Picture shown = scaled(picture, 22);
  EXPECT_LT(glyph_contrast(shown, scaled(glyph_mask(picture), 22), {0, 0, 0}), 1.5);
}

TEST(Rim, ThePicturesOwnPixelsStayAndTheRimTakesTheOppositeTone) {
  const struct {
    const char* name;
    std::uint8_t rim;
  } cases[] = {
      {"default-dark", 0}, {"notify-dark", 0}, {"default-light", 255}, {"notify-light", 255}};
  for (const auto& c : cases) {
    const Picture picture = load(c.name);
    const auto rimmed = with_rim(128, 128, picture.rgba);
    std::size_t rim_pixels = 0;
    for (std::size_t i = 0; i < rimmed.size(); i += 4) {
      if (picture.rgba[i + 3] == 255) {
        EXPECT_TRUE(std::equal(&rimmed[i], &rimmed[i + 4], &picture.rgba[i])) << c.name << " " << i;
      } else if (picture.rgba[i + 3] == 0 && rimmed[i + 3] == 255) {
        ++rim_pixels;
        EXPECT_EQ(rimmed[i], c.rim) << c.name << " " << i;
        EXPECT_EQ(rimmed[i + 1], c.rim) << c.name << " " << i;
        EXPECT_EQ(rimmed[i + 2], c.rim) << c.name << " " << i;
      }
    }
    EXPECT_GT(rim_pixels, 1000u) << c.name;
    // The corners stay clear.
    EXPECT_EQ(rimmed[3], 0) << c.name;
  }
}

TEST(Rim, APictureWithNothingOpaqueStaysAsItIs) {
  const std::vector<std::uint8_t> clear(4 * 4 * 4, 0);
  EXPECT_EQ(with_rim(4, 4, clear), clear);
  EXPECT_EQ(with_rim(2, 2, std::vector<std::uint8_t>(3, 0)), std::vector<std::uint8_t>(3, 0));
}

}  // namespace
