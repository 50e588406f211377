/*
 * Checks the path from a formula's text to tinted pixels on screen: SVG size, rasterised RGBA,
 * cached texture, ImGui item. The first two tests work on bytes in memory, while the last opens a
 * real window and reads its pixels back. That last test depends on order, because rectangles are
 * recorded while the frame is built and compared later with the screenshot of the final frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "assets.h"
#include "view/formula_image.h"
#include "view/texture_cache.h"
#include "view/test_window.h"
#include "test_paths.h"

namespace qv {
namespace {

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

const char* const k_lag = "H(s) = \\frac{1}{1 + sT}";
const char* const k_second_order = "H(s) = \\frac{\\omega_n^2}{s^2 + 2\\zeta\\omega_n s + \\omega_n^2}";
const char* const k_integrator = "y(t) = \\int u(t)\\,dt";
// Stands for a formula with no image, so it must come out as a plain text label and make no
// texture.
const char* const k_unknown = "y = \\sqrt{u}";

TEST(Svg, SizeAndRasterisation) {
  const std::string half_red = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="4" viewBox="0 0 8 4">
    <rect x="0" y="0" width="4" height="4" fill="#ff0000" fill-opacity="0.5"/></svg>)";
  auto size = svg_size(bytes_of(half_red));
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size->width, 8);
  EXPECT_EQ(size->height, 4);

  // At double scale the rectangle's 4 units cover columns 0 to 7 of 16, and columns 8 to 15 stay
  // empty.
  auto img = rasterize_svg(bytes_of(half_red), 16, 8);  // twice the size
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img->rgba.size(), 16u * 8 * 4);
  // Pixels are four bytes, row by row without padding, so this is row 3, column 2.
  const std::uint8_t* left = &img->rgba[(3 * 16 + 2) * 4];
  EXPECT_EQ(left[0], 255);  // straight alpha: the colour stays full red
  EXPECT_EQ(left[1], 0);
  // Half of 255 is 127.5, so both 127 and 128 are accepted.
  EXPECT_NEAR(left[3], 128, 1);
  // Linear filtering mixes in the colour of transparent neighbours too, so a black one here would
  // darken the edge of a scaled image.
  const std::uint8_t* edge = &img->rgba[(3 * 16 + 8) * 4];  // first empty column takes its neighbour's colour
  EXPECT_EQ(edge[3], 0);
  EXPECT_EQ(edge[0], 255);
  EXPECT_EQ(img->rgba[(3 * 16 + 15) * 4 + 3], 0);

  // Without width and height attributes the size comes from the viewBox.
  const std::string viewbox_only = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 10"/>)";
  ASSERT_TRUE(svg_size(bytes_of(viewbox_only)).ok());
  EXPECT_EQ(svg_size(bytes_of(viewbox_only))->width, 30);

  // Bad input is reported through the result: text that is no SVG, a tag cut short, and a target
  // width of zero.
  EXPECT_FALSE(svg_size(bytes_of("not an svg")).ok());
  EXPECT_FALSE(rasterize_svg(bytes_of("<svg"), 4, 4).ok());
  EXPECT_FALSE(rasterize_svg(bytes_of(half_red), 0, 4).ok());
}

TEST(Svg, FormulaImagesAreWhiteAndFortyHigh) {
  for (const auto& [text, stem] : load_formula_manifest()) {
    auto svg = find_formula_svg(text);
    ASSERT_TRUE(svg.has_value()) << text;
    auto size = svg_size(svg->svg);
    ASSERT_TRUE(size.ok()) << text << ": " << size.error();
    EXPECT_EQ(size->height, k_formula_max_height) << text;
    // The width may be fractional and is rounded up, so the last column is not cut off.
    auto img = rasterize_svg(svg->svg, static_cast<int>(std::ceil(size->width)), 40);
    ASSERT_TRUE(img.ok()) << text;
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < img->rgba.size(); i += 4) {
      // Colour matters only where something is drawn. It must be white there because tinting
      // multiplies the texture by the text colour, and white times a colour gives that colour.
      if (img->rgba[i + 3] == 0) continue;
      ++drawn;
      ASSERT_GE(img->rgba[i], 250) << text;
      ASSERT_GE(img->rgba[i + 1], 250) << text;
      ASSERT_GE(img->rgba[i + 2], 250) << text;
    }
    // A blank image would pass the loop above without one colour check, so a minimum of drawn
    // pixels is required.
    EXPECT_GT(drawn, 100u) << text;
  }
}

// Holds ImGui item coordinates that are used directly as pixel indexes, so one ImGui unit must
// equal one pixel of the shot. The max edge is exclusive.
struct PixelBox {
  ImVec2 min, max;
};

// Pixels of `shot` inside `r` whose colour is within `tolerance` of `colour`.
std::size_t count_near(const IconImage& shot, PixelBox r, ImVec4 colour, int tolerance) {
  std::size_t n = 0;
  // The conversion truncates: amber's 0.95, 0.65, 0.15 become 242, 165, 38. Alpha is not compared.
  const int want[3] = {static_cast<int>(colour.x * 255), static_cast<int>(colour.y * 255),
                       static_cast<int>(colour.z * 255)};
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
      // There is no bounds check, so the box must lie inside the shot.
      const std::uint8_t* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
      if (std::abs(p[0] - want[0]) <= tolerance && std::abs(p[1] - want[1]) <= tolerance &&
          std::abs(p[2] - want[2]) <= tolerance)
        ++n;
    }
  return n;
}

TEST(FormulaImage, TintedInTheTextColourOrShownAsText) {
  auto opened = test::open_test_window({.title = "Formula images", .width = 900, .height = 420, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  Window* w = opened->window.get();
  // Declared after the window, so an early return from a failed ASSERT also destroys the textures
  // first.
  auto textures = std::make_unique<TextureCache>();
  ImGui::StyleColorsLight();
  const ImVec4 light_text = ImGui::GetStyle().Colors[ImGuiCol_Text];
  const ImVec4 amber(0.95f, 0.65f, 0.15f, 1.0f);
  const ImVec4 dark_bg(0.12f, 0.12f, 0.14f, 1.0f);
  const std::vector<std::string> list{k_lag, k_integrator, k_second_order, k_unknown};

  IconImage shot;
  PixelBox lag_light{}, lag_dark{}, unknown_rect{}, narrow_rect{};
  float narrow_room = 0;
  std::size_t textures_after_first = 0;
  // The first frame creates the textures and the later ones must reuse them. Rectangles and shot
  // are overwritten in every pass, so the checks below see the last frame.
  for (int frame = 0; frame < 3; ++frame) {
    w->begin_frame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(420, 400));
    ImGui::Begin("Light theme", nullptr, ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted("Formula:");
    formula_image(*textures, k_lag);
    // ImGui reports the rectangle of the last submitted item, so this must directly follow the
    // formula.
    lag_light = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::TextUnformatted("State-space:");
    // Takes the integrator and the second-order formula. With the lag above that makes three
    // textures; the unknown formula adds none.
    show_formula_list(*textures, std::span(list).subspan(1, 2));
    formula_image(*textures, k_unknown);
    unknown_rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::End();

    // Pushed before Begin, which draws the window background with the colour current at that
    // moment.
    ImGui::PushStyleColor(ImGuiCol_Text, amber);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, dark_bg);
    ImGui::SetNextWindowPos(ImVec2(450, 10));
    ImGui::SetNextWindowSize(ImVec2(440, 260));
    ImGui::Begin("Dark theme, amber text", nullptr, ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted("Formula:");
    formula_image(*textures, k_lag);
    lag_dark = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    show_formula_list(*textures, list);
    ImGui::End();
    ImGui::PopStyleColor(2);

    ImGui::SetNextWindowPos(ImVec2(450, 290));
    ImGui::SetNextWindowSize(ImVec2(160, 110));
    ImGui::Begin("Narrow", nullptr, ImGuiWindowFlags_NoCollapse);
    // Read before the image is submitted, as this is the width the image has to fit into.
    narrow_room = ImGui::GetContentRegionAvail().x;
    formula_image(*textures, k_second_order);
    narrow_rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::End();

    w->render();
    // The back buffer is undefined after a swap, so it is read between render and present.
    shot = w->read_pixels();
    w->present();
    if (frame == 0) textures_after_first = textures->texture_count();
  }
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  // Written before the checks, so the picture exists even when one of them fails.
  ASSERT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/formula_images.png", shot).ok());

  // One texture per formula, made in the first frame and reused afterwards.
  EXPECT_EQ(textures_after_first, 3u);
  EXPECT_EQ(textures->texture_count(), 3u);

  // At most 40 high, aspect kept.
  EXPECT_FLOAT_EQ(lag_light.max.y - lag_light.min.y, k_formula_max_height);
  auto lag_size = svg_size(find_formula_svg(k_lag)->svg);
  EXPECT_NEAR(lag_light.max.x - lag_light.min.x, lag_size->width * 40 / lag_size->height, 0.01);
  // Narrowed to the space in the row, aspect kept.
  const float narrow_w = narrow_rect.max.x - narrow_rect.min.x, narrow_h = narrow_rect.max.y - narrow_rect.min.y;
  EXPECT_LE(narrow_w, narrow_room + 0.01f);
  // Strictly lower than the maximum, which proves that the row really was too narrow and the image
  // shrank.
  EXPECT_LT(narrow_h, k_formula_max_height);
  auto so_size = svg_size(find_formula_svg(k_second_order)->svg);
  EXPECT_NEAR(narrow_w / narrow_h, so_size->width / so_size->height, 0.01);

  // The unknown formula is a text label of its own size.
  const ImVec2 text_size = ImGui::CalcTextSize(k_unknown);
  EXPECT_FLOAT_EQ(unknown_rect.max.x - unknown_rect.min.x, text_size.x);
  EXPECT_FLOAT_EQ(unknown_rect.max.y - unknown_rect.min.y, text_size.y);

  // Tinted: the glyphs take the text colour of their window, and nothing of the
  // white source shows.
  EXPECT_GT(count_near(shot, lag_light, light_text, 24), 60u);
  // The background is 15 away from white, outside the tolerance of 8, so a hit could only come
  // from an untinted glyph.
  EXPECT_EQ(count_near(shot, lag_light, ImVec4(1, 1, 1, 1), 8), 0u);  // the light background is 240, not 255
  EXPECT_GT(count_near(shot, lag_dark, amber, 24), 60u);
  // The wider tolerance is possible because amber's blue of 38 and the dark background are both
  // far from white.
  EXPECT_EQ(count_near(shot, lag_dark, ImVec4(1, 1, 1, 1), 40), 0u);

  textures.reset();  // textures go before the GL context
}

}  // namespace
}  // namespace qv
