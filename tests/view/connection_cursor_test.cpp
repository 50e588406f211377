// The pen of the Connection tool: its image at the display's density and its place
// under the pointer.
#include <gtest/gtest.h>

#include <cstdint>

#include "view/connection_cursor.h"
#include "view/screen.h"

namespace qv {
namespace {

using test::pixel;

TEST(ConnectionCursor, PixelsAtTheDisplayDensity) {
  const struct {
    float pixels_per_point;
    int pixels;
  } cases[] = {{1, 22}, {2, 44}, {1.5f, 33}, {1.25f, 28}, {1.0227f, 22}};  // 27.5 rounds away from zero
  for (const auto& c : cases) EXPECT_EQ(connection_cursor_pixels(c.pixels_per_point), c.pixels) << c.pixels_per_point;
}

// A view-box point (40 × 40) on an image `size` pixels wide.
float at(float view_box, int size) { return view_box * static_cast<float>(size) / 40.0f; }

TEST(ConnectionCursor, ImageInTheThemesColours) {
  const struct {
    const char* label;
    bool dark;
    float pixels_per_point;
    std::uint8_t fill, outline;
  } cases[] = {
      {"dark at 2 pixels per point", true, 2, 0x1E, 0xFF},
      {"light at 2 pixels per point", false, 2, 0xFF, 0x1E},
      {"dark at 1 pixel per point", true, 1, 0x1E, 0xFF},
  };
  for (const auto& c : cases) {
    auto image = connection_cursor_image(c.dark, c.pixels_per_point);
    ASSERT_TRUE(image.ok()) << image.error();
    const int size = connection_cursor_pixels(c.pixels_per_point);
    EXPECT_EQ(image->width, size) << c.label;
    EXPECT_EQ(image->height, size) << c.label;
    // The middle of the body is filled, the tip dot is drawn, the far corner is empty.
    const std::uint8_t* body = pixel(*image, at(23, size), at(17, size));
    EXPECT_EQ(body[0], c.fill) << c.label;
    EXPECT_EQ(body[3], 255) << c.label;
    // The stroke along the body's long edge covers whole pixels from 2 pixels per point.
    if (c.pixels_per_point >= 2) {
      EXPECT_EQ(pixel(*image, at(21, size), at(15, size))[0], c.outline) << c.label;
    }
    EXPECT_GT(pixel(*image, at(4, size), at(36, size))[3], 0) << c.label;
    EXPECT_EQ(pixel(*image, at(38, size), at(38, size))[3], 0) << c.label;
  }
}

TEST(ConnectionCursor, TipOnThePointer) {
  const Rect r = connection_cursor_rect({100, 200});
  EXPECT_FLOAT_EQ(r.min.x, 100 - 2.2f);
  EXPECT_FLOAT_EQ(r.min.y, 200 - 19.8f);
  EXPECT_FLOAT_EQ(r.max.x, 100 + 19.8f);
  EXPECT_FLOAT_EQ(r.max.y, 200 + 2.2f);
  // The view box's (4, 36) lands on the pointer.
  EXPECT_FLOAT_EQ(r.min.x + 4 * r.width() / 40, 100);
  EXPECT_FLOAT_EQ(r.min.y + 36 * r.height() / 40, 200);
}

}  // namespace
}  // namespace qv
