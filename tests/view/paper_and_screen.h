// Sheets drawn twice, by the screen painter in a real window (under Xvfb) and on a PDF
// page rasterised by poppler's pdftoppm, at one resolution: the pictures, the parts of
// a drawing (everything, line work, texts) and the comparison of pixels and text boxes
// that paper_and_screen_test.cpp runs on its sheets.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"
#include "model/block_registry.h"
#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_export.h"
#include "model/pdf/pdf_painter.h"
#include "model/pdf/truetype_face.h"
#include "model/render/sheet_renderer.h"
#include "hardware/hardware_registry.h"
#include "support/run_program.h"
#include "view/canvas_painter.h"
#include "view/test_window.h"

namespace qv::paper_test {

namespace fs = std::filesystem;

// The PDF page, A3 landscape, whatever the sheet's own area.
constexpr Vec2 k_page_mm{420, 297};

// The resolution of both pictures: the canvas's points per millimetre and the dots per
// inch at which poppler rasterises the page, and the part of the page they show (the
// whole page unless a test narrows it). 100 dpi is about 105 % zoom; 144 dpi is 150 %
// zoom, 292.8 dpi 305 % (96 dpi at 100 %).
struct Resolution {
  float dpi = 100;
  Rect region_mm{{0, 0}, k_page_mm};
  float px_per_mm() const { return dpi / 25.4f; }
  float px_per_pt() const { return dpi / 72.0f; }
  // The picture's first pixel and its size in pixels.
  int left_px() const { return static_cast<int>(std::floor(region_mm.min.x * px_per_mm())); }
  int top_px() const { return static_cast<int>(std::floor(region_mm.min.y * px_per_mm())); }
  int width_px() const { return static_cast<int>(std::ceil(region_mm.max.x * px_per_mm())) - left_px(); }
  int height_px() const { return static_cast<int>(std::ceil(region_mm.max.y * px_per_mm())) - top_px(); }
};
constexpr Resolution k_100_dpi{100};
constexpr Resolution k_150_percent{144};
inline Resolution at_305_percent(Rect region_mm) { return {292.8f, region_mm}; }
constexpr int k_tolerance_px = 2;
// The window is smaller than the page (and the test display): the page is drawn in tiles.
constexpr int k_window_width = 900, k_window_height = 640;

// ---- Pictures ----

// The red, green, blue and alpha of a pixel.
template <class Image>
auto* pixel(Image& img, int x, int y) {
  return &img.rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + x)];
}

// Darkness of a pixel: 255 minus its lowest channel, so that coloured ink counts
// and light block fills do not.
inline int darkness(const IconImage& img, int x, int y) {
  const std::uint8_t* p = pixel(img, x, y);
  return 255 - std::min({p[0], p[1], p[2]});
}
inline constexpr int k_strong = 128;  // at least half covered
inline constexpr int k_inked = 64;    // the extent of a text
inline constexpr int k_weak = 32;     // touched

inline IconImage blank(int width, int height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
}

inline std::optional<IconImage> read_ppm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  if (magic != "P6" || max != 255 || width <= 0 || height <= 0) return std::nullopt;
  std::vector<char> rgb(static_cast<std::size_t>(3 * width * height));
  if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) return std::nullopt;
  IconImage img = blank(width, height);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i)
    for (std::size_t c = 0; c < 3; ++c) img.rgba[4 * i + c] = static_cast<std::uint8_t>(rgb[3 * i + c]);
  return img;
}

struct Pixel {
  int x, y;
};

// Pixels strongly inked in `a` with no ink in `b` within the tolerance.
inline std::vector<Pixel> strays(const IconImage& a, const IconImage& b) {
  std::vector<Pixel> out;
  const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  const int r = k_tolerance_px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (darkness(a, x, y) < k_strong) continue;
      bool near = false;
      for (int dy = -r; dy <= r && !near; ++dy)
        for (int dx = -r; dx <= r && !near; ++dx)
          near = dx * dx + dy * dy <= r * r && x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h &&
                 darkness(b, x + dx, y + dy) >= k_weak;
      if (!near) out.push_back({x, y});
    }
  return out;
}

// Where the strays lie, in millimetres of the page, for the failure message.
inline std::string describe(const std::vector<Pixel>& pixels, Resolution r) {
  std::string out;
  for (std::size_t i = 0; i < pixels.size() && i < 12; ++i)
    out += " (" + std::to_string(static_cast<int>(static_cast<float>(pixels[i].x + r.left_px()) / r.px_per_mm())) +
           ", " + std::to_string(static_cast<int>(static_cast<float>(pixels[i].y + r.top_px()) / r.px_per_mm())) + ") mm";
  return out;
}

// Calls visit(x, y) for the pixels of `img` that `region` (pixels) touches.
template <class Visit>
void for_each_pixel(const IconImage& img, const Rect& region, Visit&& visit) {
  const int x0 = std::max(0, static_cast<int>(std::floor(region.min.x)));
  const int y0 = std::max(0, static_cast<int>(std::floor(region.min.y)));
  const int x1 = std::min(img.width, static_cast<int>(std::ceil(region.max.x)));
  const int y1 = std::min(img.height, static_cast<int>(std::ceil(region.max.y)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) visit(x, y);
}

// The bounding box of inked pixels within `region`; empty when none.
inline Rect ink_box(const IconImage& img, const Rect& region, int threshold = k_inked) {
  Rect box = Rect::empty();
  for_each_pixel(img, region, [&](int x, int y) {
    if (darkness(img, x, y) < threshold) return;
    box.include({static_cast<float>(x), static_cast<float>(y)});
    box.include({static_cast<float>(x + 1), static_cast<float>(y + 1)});
  });
  return box;
}

inline bool edges_agree(const Rect& a, const Rect& b, float tolerance) {
  return std::fabs(a.min.x - b.min.x) <= tolerance && std::fabs(a.max.x - b.max.x) <= tolerance &&
         std::fabs(a.min.y - b.min.y) <= tolerance && std::fabs(a.max.y - b.max.y) <= tolerance;
}

inline std::string text_of(const Rect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%.1f %.1f – %.1f %.1f]", r.min.x, r.min.y, r.max.x, r.max.y);
  return buf;
}

// Black where both inked, red where only the screen did, blue where only the paper did.
inline IconImage overlay(const IconImage& screen, const IconImage& paper) {
  const int w = std::min(screen.width, paper.width), h = std::min(screen.height, paper.height);
  IconImage out = blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool s = darkness(screen, x, y) >= k_strong, p = darkness(paper, x, y) >= k_strong;
      std::uint8_t* o = pixel(out, x, y);
      if (s && p) o[0] = o[1] = o[2] = 0;
      else if (s) o[1] = o[2] = 0;
      else if (p) o[0] = o[1] = 0;
    }
  return out;
}

// ---- Drawing one part of a sheet ----

enum class Part { Everything, LineWork, Texts };

struct DrawnText {
  std::string text;
  Rect box;  // as the painter measured it, in its units
  FontKind font;
  float angle = 0;
};

// The cell of each character of a text on one line, unturned: the stretch of its box
// that the sheet fonts give the character's advance. Blanks are left out; a text of
// several lines or turned has none.
struct GlyphCell {
  char32_t character;
  Rect cell;
};
inline std::vector<GlyphCell> glyph_cells(const DrawnText& t) {
  std::vector<GlyphCell> out;
  if (t.angle != 0 || t.text.find('\n') != std::string::npos) return out;
  const SheetFonts& fonts = *SheetFonts::builtin();
  const float total = fonts.line_advance(t.text, t.font);
  if (!(total > 0)) return out;
  const float k = t.box.width() / total;
  float x = t.box.min.x;
  for (std::size_t i = 0; i < t.text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(t.text, i);
    const float advance = fonts.line_advance(std::string_view(t.text).substr(start, i - start), t.font) * k;
    if (c != U' ' && c != U'\t' && c != U'\r') out.push_back({c, {{x, t.box.min.y}, {x + advance, t.box.max.y}}});
    x += advance;
  }
  return out;
}

// "U+2605 ★".
inline std::string character_name(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X ", static_cast<unsigned>(c));
  std::string out = code;
  append_utf8(out, c);
  return out;
}

// Where the inked extents of `region` differ on the two pictures by more than
// `tolerance` pixels, at the extent of a text and at the half-covered pixels that a
// reader sees as the glyph's body; empty when they agree.
inline std::string ink_differs(const IconImage& screen, const IconImage& paper, const Rect& region, float tolerance) {
  std::string out;
  for (int threshold : {k_inked, k_strong}) {
    const Rect s = ink_box(screen, region, threshold), p = ink_box(paper, region, threshold);
    if (s.is_empty() && p.is_empty()) continue;
    if (!edges_agree(s, p, tolerance))
      out += (threshold == k_inked ? " inked: screen " : " half covered: screen ") + text_of(s) + ", paper " + text_of(p);
  }
  return out;
}

// The PostScript names of the fonts that `texts` are set in, as the sheet fonts choose
// them character by character.
inline std::set<std::string> fonts_of(const std::vector<DrawnText>& texts) {
  const SheetFonts& fonts = *SheetFonts::builtin();
  std::set<std::size_t> used;
  for (const DrawnText& t : texts)
    for_each_text_line(t.text, [&](std::string_view line) {
      for (const TextRun& run : fonts.runs(line, t.font)) used.insert(run.font);
    });
  std::set<std::string> names;
  for (std::size_t index : used) {
    const auto face = TrueTypeFace::open(embedded_store_fonts().find(fonts.font(index).path).value_or(Bytes{}));
    names.insert(face ? face->postscript_name().value_or("?") : "?");
  }
  return names;
}

// The fonts of a pdffonts listing, by their names without the subset tag.
inline std::set<std::string> fonts_listed(const std::string& pdffonts_output) {
  std::set<std::string> names;
  std::size_t line_start = 0;
  for (int line = 0; line_start < pdffonts_output.size(); ++line) {
    std::size_t end = pdffonts_output.find('\n', line_start);
    if (end == std::string::npos) end = pdffonts_output.size();
    const std::string row = pdffonts_output.substr(line_start, end - line_start);
    line_start = end + 1;
    if (line < 2 || row.empty()) continue;  // the header and its rule
    std::string name = row.substr(0, row.find(' '));
    if (const std::size_t plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
    names.insert(name);
  }
  return names;
}

// Passes on to `inner` the calls of one part of the drawing and keeps the texts with
// the boxes the painter gave them. Validation callouts are drawn whole by the painter
// in the picture of everything and left out of the parts.
class PartPainter final : public ForwardingPainter {
 public:
  PartPainter(SheetPainter& inner, Part part) : ForwardingPainter(inner), part_(part) {}
  std::vector<DrawnText> texts;

  void fill_page(const Rect& page, float radius) override {
    if (lines()) inner_.fill_page(page, radius);
  }
  void rect_filled(const Rect& r, float radius, Rgba color) override {
    if (lines()) inner_.rect_filled(r, radius, color);
  }
  void rect_stroke(const Rect& r, float radius, float width, Rgba color, StrokePlacement placement) override {
    if (lines()) inner_.rect_stroke(r, radius, width, color, placement);
  }
  void line_segment(Vec2 a, Vec2 b, float width, Rgba color) override {
    if (lines()) inner_.line_segment(a, b, width, color);
  }
  void polyline(std::span<const Vec2> points, float width, Rgba color) override {
    if (lines()) inner_.polyline(points, width, color);
  }
  void dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) override {
    if (lines()) inner_.dashed_line_segment(a, b, width, color);
  }
  void circle_filled(Vec2 center, float radius, Rgba color) override {
    if (lines()) inner_.circle_filled(center, radius, color);
  }
  void convex_polygon(std::span<const Vec2> points, Rgba color) override {
    if (lines()) inner_.convex_polygon(points, color);
  }
  Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) override {
    const Rect box = part_ == Part::LineWork ? anchored_text_rect(pos, anchor, inner_.text_size(text, font))
                                             : inner_.text(pos, anchor, text, font, color, angle);
    texts.push_back({std::string(text), box, font, angle});
    return box;
  }
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override {
    if (part_ == Part::Everything) inner_.issue_callout(message, color, target, scale);
  }

 private:
  bool lines() const { return part_ != Part::Texts; }
  Part part_;
};

struct Drawn {
  IconImage picture;
  std::vector<DrawnText> texts;  // boxes in pixels
  std::vector<std::string> notes;  // what the renderer said it changed to fit the page
};

inline const PainterColors k_paper_colors{};  // black on white, as on paper

struct Catalogues {
  BlockRegistry catalogue = load_block_registry();
  HardwareRegistry hardware = HardwareRegistry::from_embedded();
  Selection selection;
  std::set<ObjectId> highlights;
  RenderContext context() const { return {catalogue, hardware, selection, highlights, std::nullopt}; }
};

// `context` writing its notes to `notes`.
inline RenderContext noting(RenderContext context, std::vector<std::string>& notes) {
  context.notes = &notes;
  return context;
}

// What a picture shows: a painting of the page at `placement` (the page's top-left
// corner and painter units per millimetre) through `painter`, whose drawing notes go
// to `notes`.
using Paint = std::function<void(SheetPainter& painter, const PagePlacement& placement, std::vector<std::string>& notes)>;

// `sheet` drawn as the export numbers a one-sheet project.
inline Paint paint_sheet(Sheet sheet, const RenderContext& context) {
  return [sheet = std::move(sheet), &context](SheetPainter& painter, const PagePlacement& placement,
                                              std::vector<std::string>& notes) mutable {
    render_sheet(painter, sheet, noting(context, notes), {1, 1}, OutputTiming::Immediate, placement);
  };
}

// The screen painter's picture of `part` of `paint`, drawn tile by tile through a
// window smaller than the page. The texts and notes are those of the first tile's drawing.
inline Drawn draw_on_screen(Window& window, const CanvasFonts& fonts, const Paint& paint, Part part,
                            Resolution resolution) {
  const float px_per_mm = resolution.px_per_mm();
  const int width = resolution.width_px(), height = resolution.height_px();
  Drawn out{blank(width, height), {}, {}};
  const int tile_w = k_window_width, tile_h = k_window_height;
  for (int ty = 0; ty < height; ty += tile_h)
    for (int tx = 0; tx < width; tx += tile_w) {
      window.begin_frame();
      ImDrawList* list = ImGui::GetBackgroundDrawList();
      list->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32(255, 255, 255, 255));
      std::vector<DrawnText> texts;
      std::vector<std::string> notes;
      {
        CanvasPainter canvas(list, k_paper_colors, GridStyle::None, px_per_mm, fonts);
        PartPainter painter(canvas, part);
        const Vec2 origin{static_cast<float>(-tx - resolution.left_px()), static_cast<float>(-ty - resolution.top_px())};
        paint(painter, {origin, px_per_mm, 1 / px_per_mm}, notes);
        texts = std::move(painter.texts);
        for (DrawnText& t : texts) t.box = t.box.translated({static_cast<float>(tx), static_cast<float>(ty)});
      }
      window.render();
      const IconImage tile = window.read_pixels();
      window.present();
      if (tx == 0 && ty == 0) out.texts = std::move(texts), out.notes = std::move(notes);
      for (int y = 0; y < tile.height && ty + y < height; ++y)
        for (int x = 0; x < tile.width && tx + x < width; ++x)
          std::copy_n(pixel(tile, x, y), 4, pixel(out.picture, tx + x, ty + y));
    }
  return out;
}

inline Drawn draw_on_screen(Window& window, const CanvasFonts& fonts, Sheet sheet, const RenderContext& context,
                            Part part, Resolution resolution) {
  return draw_on_screen(window, fonts, paint_sheet(std::move(sheet), context), part, resolution);
}

// Text boxes measured in points on the page, moved to the picture's pixels.
inline void to_picture(std::vector<DrawnText>& texts, Resolution resolution) {
  const float px_per_pt = resolution.px_per_pt();
  const Vec2 corner{static_cast<float>(resolution.left_px()), static_cast<float>(resolution.top_px())};
  for (DrawnText& t : texts) t.box = {t.box.min * px_per_pt - corner, t.box.max * px_per_pt - corner};
}

// One page holding `part` of `sheet`; the whole page is the export's own. Characters
// no font holds go to `missing`.
inline PdfPage paper_page(const SheetFonts& fonts, const Sheet& sheet, const RenderContext& context, Part part,
                          Drawn& drawn, Resolution resolution, std::set<char32_t>& missing) {
  PdfPage page{{}, k_page_mm.x, k_page_mm.y};
  if (part == Part::Everything) {
    build_pdf_page(page.ops, sheet, noting(context, drawn.notes), {1, 1}, fonts, OutputTiming::Immediate, &missing);
    return page;
  }
  PdfPainter pdf(page.ops, fonts);
  PartPainter painter(pdf, part);
  paint_sheet(sheet, context)(painter, {{0, 0}, k_points_per_mm, 1 / k_points_per_mm}, drawn.notes);
  drawn.texts = std::move(painter.texts);
  to_picture(drawn.texts, resolution);
  return page;
}

// `part` of `paint` on a page of its own, as the export lays one out.
inline PdfPage paper_page(const SheetFonts& fonts, const Paint& paint, Part part, Drawn& drawn,
                          Resolution resolution) {
  PdfPage page{{}, k_page_mm.x, k_page_mm.y};
  PdfPainter pdf(page.ops, fonts);
  PartPainter painter(pdf, part);
  paint(painter, {{0, 0}, k_points_per_mm, 1 / k_points_per_mm}, drawn.notes);
  drawn.texts = std::move(painter.texts);
  to_picture(drawn.texts, resolution);
  return page;
}

// Writes `pages` into `file` and rasterises each with poppler; empty when that fails.
inline std::vector<IconImage> rasterise(std::span<const PdfPage> pages, const fs::path& file, Resolution resolution) {
  const auto bytes = write_pdf_document(pdf_font_files(), pages);
  EXPECT_TRUE(bytes) << bytes.failure().user_text();
  if (!bytes) return {};
  {
    std::ofstream f(file, std::ios::binary);
    f.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  }
  const auto pdftoppm = test::find_on_path("pdftoppm");
  if (!pdftoppm) return {};
  std::vector<IconImage> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const fs::path prefix = file.parent_path() / (file.stem().string() + "_" + n);
    const int status = test::run_program({pdftoppm->string(), "-r", format_positional(resolution.dpi), "-f", n, "-l",
                                          n, "-x", std::to_string(resolution.left_px()), "-y",
                                          std::to_string(resolution.top_px()), "-W", std::to_string(resolution.width_px()),
                                          "-H", std::to_string(resolution.height_px()), "-singlefile", file.string(),
                                          prefix.string()},
                                         prefix.string() + ".out", prefix.string() + ".err");
    EXPECT_EQ(status, 0) << test::read_text(prefix.string() + ".err");
    auto picture = read_ppm(prefix.string() + ".ppm");
    EXPECT_TRUE(picture) << prefix;
    if (!picture) return {};
    out.push_back(std::move(*picture));
  }
  return out;
}

// The parts of `sheet` on paper, rasterised by poppler: everything, line work, texts.
inline std::vector<Drawn> draw_on_paper(const SheetFonts& fonts, const Sheet& sheet, const RenderContext& context,
                                        const fs::path& file, Resolution resolution, std::set<char32_t>& missing) {
  const Part parts[] = {Part::Everything, Part::LineWork, Part::Texts};
  std::vector<PdfPage> pages;
  std::vector<Drawn> out(3);
  for (std::size_t i = 0; i < 3; ++i)
    pages.push_back(paper_page(fonts, sheet, context, parts[i], out[i], resolution, missing));
  std::vector<IconImage> pictures = rasterise(pages, file, resolution);
  if (pictures.size() != 3) return {};
  for (std::size_t i = 0; i < 3; ++i) out[i].picture = std::move(pictures[i]);
  return out;
}

}  // namespace qv::paper_test
