/*
 * Checks that PNG data turns into rows of RGBA bytes, and what the window icon and its fallback
 * hold. The input pictures are made in memory by encode, so each expected byte can be read off the
 * samples passed in. Unsupported, cut and empty input must give an empty result.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <vector>

#include "view/app_icon.h"

namespace qv {
namespace {

// Encodes raw samples as a PNG of the given colour type (8 bits per sample).
std::vector<unsigned char> encode(int w, int h, int color_type, const std::vector<unsigned char>& samples) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands the address of out back through png_get_io_ptr, and every write appends to it, so
  // out has to outlive the write struct.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{0, 0, 0}, {255, 0, 0}};
  // libpng refuses a palette image without a palette, and it must be set before png_write_info
  // writes the header chunks.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  // Taking the row length from the sample count avoids a channel count per colour type: 6 RGB
  // samples over 2 rows give 3 bytes a row. h must not be 0.
  const std::size_t row = samples.size() / static_cast<std::size_t>(h);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(samples.data() + static_cast<std::size_t>(y) * row));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(AppIcon, ColourTypes) {
  auto grey = encode(2, 1, PNG_COLOR_TYPE_GRAY, {10, 200});
  auto img = decode_icon_png(grey);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));

  auto grey_alpha = decode_icon_png(encode(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, {7, 9}));
  ASSERT_TRUE(grey_alpha);
  EXPECT_EQ(grey_alpha->rgba, (std::vector<std::uint8_t>{7, 7, 7, 9}));
  auto rgb = decode_icon_png(encode(1, 2, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  // A valid PNG, refused for its colour type alone.
  EXPECT_FALSE(decode_icon_png(encode(2, 1, PNG_COLOR_TYPE_PALETTE, {0, 1})));
  auto damaged = encode(2, 1, PNG_COLOR_TYPE_GRAY, {10, 200});
  // The signature and header survive the cut, so the failure comes while reading on.
  damaged.resize(damaged.size() / 2);
  EXPECT_FALSE(decode_icon_png(damaged));
  EXPECT_FALSE(decode_icon_png({}));
}

TEST(AppIcon, FallbackAndCompiledIn) {
  IconImage fb = fallback_icon();
  EXPECT_EQ(fb.width, 32);
  EXPECT_EQ(fb.rgba.size(), 4096u);
  EXPECT_EQ((std::vector<std::uint8_t>(fb.rgba.begin(), fb.rgba.begin() + 4)), (std::vector<std::uint8_t>{0, 119, 204, 255}));
  // 740 also tells this icon from the fallback, which is 32 wide.
  IconImage icon = load_window_icon();
  EXPECT_EQ(icon.width, 740);
  EXPECT_EQ(icon.height, 740);
  EXPECT_EQ(icon.rgba.size(), 740u * 740 * 4);
}

}  // namespace
}  // namespace qv
