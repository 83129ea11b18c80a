// The pictures compiled into the program decode to what the tray and the window expect.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/context/icon_load_failed.hpp"
#include "app/context/icons.hpp"

namespace {

using namespace trelmora::context;

// Decodes the compiled-in tray pictures with a small PNG reader of its own and probes chosen
// pixels, so the check does not lean on the program's decoder. decode_png walks the chunks,
// inflates the joined image data and undoes the row filters into an Image, which the tray test
// then reads through at(). The window icon already arrives as RGBA and is probed directly. The
// last test checks the message written when an icon cannot be loaded.
struct Image {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  std::vector<std::uint8_t> rgba;

  // Does no range check, so callers assert the size first. In a 128-wide picture, (64, 22) starts
  // at byte (22 * 128 + 64) * 4 = 11520.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

// Each byte is widened before the shift, since a promoted int would overflow for a first byte of
// 0x80 or more.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// A small decoder for 8-bit RGBA, non-interlaced PNG files: enough to check our own pictures.
Image decode_png(std::span<const std::uint8_t> png) {
  static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Image image;
  EXPECT_TRUE(png.size() > 8 && std::equal(signature, signature + 8, png.begin()));
  std::vector<std::uint8_t> idat;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence the 12 bytes beyond the
  // data.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    const std::uint8_t* data = &png[pos + 8];
    const std::uint32_t crc = be32(data + length);
    // The CRC covers the type and the data but not the length field, so it starts at pos + 4 and
    // runs for length + 4 bytes.
    EXPECT_EQ(crc32(crc32(0, nullptr, 0), &png[pos + 4], length + 4), crc) << type;
    if (type == "IHDR") {
      image.width = be32(data);
      image.height = be32(data + 4);
      image.bit_depth = data[8];
      image.colour_type = data[9];
      image.interlace = data[12];
    } else if (type == "IDAT") {
      // The IDAT chunks together hold one zlib stream that may be split anywhere, so they are
      // joined before inflating.
      idat.insert(idat.end(), data, data + length);
    }
    pos += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  // Every row is preceded by its filter byte: at 128 x 128 that is (512 + 1) * 128 = 65664 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(raw_size, raw.size());
  image.rgba.resize(stride * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &image.rgba[y * stride];
    // Filters refer to restored bytes, so the row above is taken from the output and not from raw.
    const std::uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the same channel of the pixel to the left, b the byte above, c the one above left;
      // outside the picture they count as 0.
      const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          // Paeth picks the neighbour nearest to a + b - c, ties going to a, then b. With a = 10,
          // b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is used.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          break;
      }
      // The sum wraps modulo 256 as PNG requires: 200 + 100 gives 44.
      out[i] = static_cast<std::uint8_t>(in[i] + predictor);
    }
  }
  return image;
}

// Exact colour and full opacity are needed, so blended pixels at the dot's edge are not counted.
bool amber(const std::uint8_t* px) {
  return px[3] == 255 && px[0] == 0xEA && px[1] == 0xB3 && px[2] == 0x08;
}

struct PictureCase {
  TrayPicture picture;
  const char* name;
  std::uint8_t glyph;  // 0xFF white, 0x00 black
  bool notify;
};

TEST(TrayPictures, DecodeToTheGlyphAndDot) {
  const PictureCase cases[] = {
      {TrayPicture::DefaultDark, "default-dark", 0xFF, false},
      {TrayPicture::DefaultLight, "default-light", 0x00, false},
      {TrayPicture::NotifyDark, "notify-dark", 0xFF, true},
      {TrayPicture::NotifyLight, "notify-light", 0x00, true},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = decode_png(tray_picture_png(c.picture));
    // These stop the case on a wrong size, keeping the fixed coordinates below inside the picture.
    ASSERT_EQ(image.width, 128u);
    ASSERT_EQ(image.height, 128u);
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_EQ(image.colour_type, 6);
    EXPECT_EQ(image.interlace, 0);
    // Transparent background, the bar across the top, the hollow triangle.
    for (auto [x, y] : {std::pair{0u, 0u}, {127u, 0u}, {0u, 127u}, {64u, 80u}}) {
      EXPECT_EQ(image.at(x, y)[3], 0) << x << "," << y;
    }
    const std::uint8_t* bar = image.at(64, 22);
    EXPECT_EQ(bar[3], 255);
    EXPECT_EQ(bar[0], c.glyph);
    EXPECT_EQ(bar[1], c.glyph);
    EXPECT_EQ(bar[2], c.glyph);
    std::size_t amber_pixels = 0;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) amber_pixels += amber(&image.rgba[i]);
    if (c.notify) {
      EXPECT_TRUE(amber(image.at(104, 104)));
      // Such a circle covers about 1320 pixels, which leaves room for the uncounted edge.
      EXPECT_GT(amber_pixels, 1000u);  // a circle about 41 pixels across
    } else {
      EXPECT_EQ(amber_pixels, 0u);
    }
  }
}

TEST(WindowIcon, ThirtyTwoSquareRgba) {
  const RgbaIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The same offset rule as Image::at with the width fixed at 32, valid because the size was
  // asserted: (2, 16) starts at byte 2056.
  auto px = [&](std::size_t x, std::size_t y) { return &icon.rgba[(y * 32 + x) * 4]; };
  for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
    EXPECT_EQ(px(x, y)[3], 0) << "rounded corner " << x << "," << y;
  }
  const std::uint8_t* ground = px(2, 16);  // dark blue-green
  EXPECT_EQ(ground[3], 255);
  EXPECT_EQ(ground[0], 0x13);
  EXPECT_EQ(ground[1], 0x4E);
  EXPECT_EQ(ground[2], 0x4A);
  const std::uint8_t* glyph = px(16, 8);  // on the white bar
  // A lower bound instead of exact white leaves room for blending at this small size.
  EXPECT_GT(glyph[0], 200);
  EXPECT_GT(glyph[1], 200);
  EXPECT_GT(glyph[2], 200);
}

TEST(IconLoadFailedDeathTest, WritesTheDecoderErrorAndStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(icon_load_failed("invalid PNG signature"),
               "^Failed to load icon from bytes: invalid PNG signature\n$");
}

}  // namespace
