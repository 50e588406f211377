// Sheets drawn twice at 100 dots per inch: by the screen painter in a real window
// (under Xvfb) and on a PDF page rasterised by poppler's pdftoppm. The line work
// (block outlines, wires, frame and title block) and the texts go on separate pictures
// so that each is compared on its own: every strongly inked pixel of one picture lies
// within 2 px of ink in the other, and every text's inked extent agrees within 2 px.
// Both pictures and an overlay of the two are saved for review.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "control/action_handler/file_examples.h"
#include "model/block_registry.h"
#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_export.h"
#include "model/pdf/pdf_painter.h"
#include "model/port_sync/port_sync.h"
#include "model/project_file.h"
#include "model/render/sheet_renderer.h"
#include "model/topology/sheet_analysis.h"
#include "platforms/stm32/hardware_registry.h"
#include "base/text.h"
#include "support/run_program.h"
#include "test_paths.h"
#include "view/canvas_painter.h"
#include "view/test_window.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr float k_px_per_mm = 100 / 25.4f;
constexpr float k_px_per_pt = 100 / 72.0f;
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
int darkness(const IconImage& img, int x, int y) {
  const std::uint8_t* p = pixel(img, x, y);
  return 255 - std::min({p[0], p[1], p[2]});
}
constexpr int k_strong = 128;  // at least half covered
constexpr int k_inked = 64;    // the extent of a text
constexpr int k_weak = 32;     // touched

IconImage blank(int width, int height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
}

std::optional<IconImage> read_ppm(const fs::path& file) {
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
std::vector<Pixel> strays(const IconImage& a, const IconImage& b) {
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
std::string describe(const std::vector<Pixel>& pixels) {
  std::string out;
  for (std::size_t i = 0; i < pixels.size() && i < 12; ++i)
    out += " (" + std::to_string(static_cast<int>(pixels[i].x / k_px_per_mm)) + ", " +
           std::to_string(static_cast<int>(pixels[i].y / k_px_per_mm)) + ") mm";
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
Rect ink_box(const IconImage& img, const Rect& region) {
  Rect box = Rect::empty();
  for_each_pixel(img, region, [&](int x, int y) {
    if (darkness(img, x, y) < k_inked) return;
    box.include({static_cast<float>(x), static_cast<float>(y)});
    box.include({static_cast<float>(x + 1), static_cast<float>(y + 1)});
  });
  return box;
}

bool edges_agree(const Rect& a, const Rect& b, float tolerance) {
  return std::fabs(a.min.x - b.min.x) <= tolerance && std::fabs(a.max.x - b.max.x) <= tolerance &&
         std::fabs(a.min.y - b.min.y) <= tolerance && std::fabs(a.max.y - b.max.y) <= tolerance;
}

std::string text_of(const Rect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%.1f %.1f – %.1f %.1f]", r.min.x, r.min.y, r.max.x, r.max.y);
  return buf;
}

// Black where both inked, red where only the screen did, blue where only the paper did.
IconImage overlay(const IconImage& screen, const IconImage& paper) {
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
};

// Passes on to `inner` the calls of one part of the drawing and keeps the texts with
// the boxes the painter gave them. Validation callouts are left out of the parts: they
// are fixed-size marks of their own on each output.
class PartPainter final : public SheetPainter {
 public:
  PartPainter(SheetPainter& inner, Part part) : inner_(inner), part_(part) {}
  std::vector<DrawnText> texts;

  Rect clip_rect() const override { return inner_.clip_rect(); }
  GridStyle grid_style() const override { return inner_.grid_style(); }
  Rgba line_color() const override { return inner_.line_color(); }
  Rgba selected_color() const override { return inner_.selected_color(); }
  Rgba background_color() const override { return inner_.background_color(); }
  Rgba grid_color() const override { return inner_.grid_color(); }
  Rgba error_color() const override { return inner_.error_color(); }
  Rgba annotation_color() const override { return inner_.annotation_color(); }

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
    texts.push_back({std::string(text), box});
    return box;
  }
  Vec2 text_size(std::string_view text, FontKind font) override { return inner_.text_size(text, font); }
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override {
    if (part_ == Part::Everything) inner_.issue_callout(message, color, target, scale);
  }

 private:
  bool lines() const { return part_ != Part::Texts; }
  SheetPainter& inner_;
  Part part_;
};

struct Drawn {
  IconImage picture;
  std::vector<DrawnText> texts;  // boxes in pixels
};

const PainterColors k_paper_colors{};  // black on white, as on paper

struct Catalogues {
  BlockRegistry catalogue = load_block_registry();
  HardwareRegistry hardware = HardwareRegistry::from_embedded();
  Selection selection;
  std::set<ObjectId> highlights;
  RenderContext context() const { return {catalogue, hardware, selection, highlights, std::nullopt}; }
};

// The screen painter's picture of `part`, drawn tile by tile through a window smaller
// than the page.
Drawn draw_on_screen(Window& window, const CanvasFonts& fonts, Sheet sheet, const RenderContext& context, Part part) {
  const int width = static_cast<int>(std::ceil(sheet.area.width() * k_px_per_mm));
  const int height = static_cast<int>(std::ceil(sheet.area.height() * k_px_per_mm));
  Drawn out{blank(width, height), {}};
  const int tile_w = k_window_width, tile_h = k_window_height;
  for (int ty = 0; ty < height; ty += tile_h)
    for (int tx = 0; tx < width; tx += tile_w) {
      window.begin_frame();
      ImDrawList* list = ImGui::GetBackgroundDrawList();
      list->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32(255, 255, 255, 255));
      std::vector<DrawnText> texts;
      {
        CanvasPainter canvas(list, k_paper_colors, GridStyle::None, k_px_per_mm, fonts);
        PartPainter painter(canvas, part);
        const Vec2 origin{static_cast<float>(-tx), static_cast<float>(-ty)};
        render_sheet(painter, sheet, context, {1, 1}, OutputTiming::Immediate, {origin, k_px_per_mm, 1 / k_px_per_mm});
        texts = std::move(painter.texts);
        for (DrawnText& t : texts) t.box = t.box.translated(-origin);
      }
      window.render();
      const IconImage tile = window.read_pixels();
      window.present();
      if (tx == 0 && ty == 0) out.texts = std::move(texts);
      for (int y = 0; y < tile.height && ty + y < height; ++y)
        for (int x = 0; x < tile.width && tx + x < width; ++x)
          std::copy_n(pixel(tile, x, y), 4, pixel(out.picture, tx + x, ty + y));
    }
  return out;
}

struct PdfFonts {
  std::vector<PdfFontFile> files = pdf_font_files();
  PdfFont f1 = *load_pdf_font(files[0].bytes);
  PdfFont f2 = *load_pdf_font(files[1].bytes);
};

// One page holding `part` of the sheet; the whole page is the export's own.
PdfPage paper_page(const PdfFonts& fonts, Sheet sheet, const RenderContext& context, Part part,
                   std::vector<DrawnText>& texts) {
  PdfPage page{{}, 420, 297};
  if (part == Part::Everything) {
    page.ops = build_pdf_page(sheet, context, {1, 1}, fonts.f1, fonts.f2, OutputTiming::Immediate);
    return page;
  }
  PdfPainter pdf(page.ops, {"F1", &fonts.f1}, {"F2", &fonts.f2});
  PartPainter painter(pdf, part);
  render_sheet(painter, sheet, context, {1, 1}, OutputTiming::Immediate,
               {{0, 0}, k_points_per_mm, 1 / k_points_per_mm});
  texts = std::move(painter.texts);
  for (DrawnText& t : texts) t.box = {t.box.min * k_px_per_pt, t.box.max * k_px_per_pt};
  return page;
}

// The parts of `sheet` on paper, rasterised at 100 dpi: everything, line work, texts.
std::vector<Drawn> draw_on_paper(const PdfFonts& fonts, const Sheet& sheet, const RenderContext& context,
                                 const fs::path& file) {
  const Part parts[] = {Part::Everything, Part::LineWork, Part::Texts};
  std::vector<PdfPage> pages;
  std::vector<Drawn> out(3);
  for (std::size_t i = 0; i < 3; ++i) pages.push_back(paper_page(fonts, sheet, context, parts[i], out[i].texts));
  const auto bytes = write_pdf_document(fonts.files, pages);
  EXPECT_TRUE(bytes) << bytes.failure().user_text();
  if (!bytes) return {};
  {
    std::ofstream f(file, std::ios::binary);
    f.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  }
  const auto pdftoppm = test::find_on_path("pdftoppm");
  if (!pdftoppm) return {};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    const fs::path prefix = file.parent_path() / (file.stem().string() + "_" + n);
    const int status = test::run_program({pdftoppm->string(), "-r", "100", "-f", n, "-l", n, "-singlefile",
                                          file.string(), prefix.string()},
                                         prefix.string() + ".out", prefix.string() + ".err");
    EXPECT_EQ(status, 0) << test::read_text(prefix.string() + ".err");
    auto picture = read_ppm(prefix.string() + ".ppm");
    EXPECT_TRUE(picture) << prefix;
    if (picture) out[i].picture = std::move(*picture);
  }
  return out;
}

// ---- The comparison ----

// What a test leaves out of the text comparison: texts with characters the fonts lack,
// drawn by the screen's fallback fonts and as the missing glyph on paper.
using TextFilter = std::function<bool(const std::string&)>;

class PaperAndScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::path(QV_TEST_OUTPUT_DIR) / "paper_and_screen";
    fs::create_directories(folder_);
  }
  void SetUp() override {
    if (!test::find_on_path("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    auto opened = test::open_test_window(
        {.title = "paper and screen", .width = k_window_width, .height = k_window_height, .visible = true});
    ASSERT_TRUE(opened.ok()) << opened.error();
    window_ = std::move(*opened);
    // The first frame builds the font texture.
    window_.window->begin_frame();
    window_.window->end_frame();
  }

  // `sheet` drawn both ways, its parts in the order of Part; `name` names the saved
  // pictures. Empty when the page could not be rasterised.
  struct Drawings {
    std::vector<Drawn> screen, paper;
  };
  Drawings draw_both(const std::string& name, Sheet sheet) {
    const RenderContext context = catalogues_.context();
    refresh_sheet_analysis(sheet, catalogues_.catalogue, catalogues_.hardware);
    Drawings d;
    d.paper = draw_on_paper(fonts_, sheet, context, folder_ / (name + ".pdf"));
    if (d.paper.size() != 3) return {};
    for (Part part : {Part::Everything, Part::LineWork, Part::Texts})
      d.screen.push_back(draw_on_screen(*window_.window, window_.fonts, sheet, context, part));
    const char* part_names[] = {"page", "lines", "texts"};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string base = (folder_ / (name + "_" + part_names[i])).string();
      EXPECT_TRUE(save_png(base + "_screen.png", d.screen[i].picture).ok());
      EXPECT_TRUE(save_png(base + "_paper.png", d.paper[i].picture).ok());
      EXPECT_TRUE(save_png(base + "_overlay.png", overlay(d.screen[i].picture, d.paper[i].picture)).ok());
    }
    return d;
  }

  // Draws `sheet` both ways and compares them: the line work, then the texts that
  // `compared` accepts (all when it is empty).
  Drawings compare(const std::string& name, Sheet sheet, const TextFilter& compared = {}) {
    SCOPED_TRACE(name);
    Drawings d = draw_both(name, std::move(sheet));
    EXPECT_EQ(d.paper.size(), 3u);
    if (d.paper.size() != 3) return d;
    const IconImage& screen_lines = d.screen[1].picture;
    const IconImage& paper_lines = d.paper[1].picture;
    EXPECT_LE(std::abs(screen_lines.width - paper_lines.width), 1);
    EXPECT_LE(std::abs(screen_lines.height - paper_lines.height), 1);

    // Line work: block outlines, wires, frame and title block coincide.
    const auto screen_only = strays(screen_lines, paper_lines), paper_only = strays(paper_lines, screen_lines);
    EXPECT_TRUE(screen_only.empty()) << screen_only.size() << " line pixels only on screen:" << describe(screen_only);
    EXPECT_TRUE(paper_only.empty()) << paper_only.size() << " line pixels only on paper:" << describe(paper_only);

    // Texts: the same texts in the same order, each measured and inked alike; when all
    // are compared, the glyphs coincide too.
    const IconImage& screen_texts = d.screen[2].picture;
    const IconImage& paper_texts = d.paper[2].picture;
    if (!compared) {
      const auto screen_glyphs = strays(screen_texts, paper_texts), paper_glyphs = strays(paper_texts, screen_texts);
      EXPECT_TRUE(screen_glyphs.empty()) << screen_glyphs.size() << " text pixels only on screen:"
                                         << describe(screen_glyphs);
      EXPECT_TRUE(paper_glyphs.empty()) << paper_glyphs.size() << " text pixels only on paper:"
                                        << describe(paper_glyphs);
    }
    const std::vector<DrawnText>& on_screen = d.screen[2].texts;
    const std::vector<DrawnText>& on_paper = d.paper[2].texts;
    EXPECT_EQ(on_screen.size(), on_paper.size());
    for (std::size_t i = 0; i < std::min(on_screen.size(), on_paper.size()); ++i) {
      const DrawnText& s = on_screen[i];
      const DrawnText& p = on_paper[i];
      EXPECT_EQ(s.text, p.text);
      if (s.text != p.text) break;  // out of step: nothing further compares
      if (compared && !compared(s.text)) continue;
      EXPECT_TRUE(edges_agree(s.box, p.box, k_tolerance_px))
          << "measured \"" << s.text << "\": screen " << text_of(s.box) << ", paper " << text_of(p.box);
      // Glyphs keep within their line boxes: neighbours stay out of the region.
      const Rect region = s.box.united(p.box).expanded(1);
      const Rect screen_ink = ink_box(screen_texts, region), paper_ink = ink_box(paper_texts, region);
      if (screen_ink.is_empty() && paper_ink.is_empty()) continue;  // blank
      EXPECT_TRUE(edges_agree(screen_ink, paper_ink, k_tolerance_px))
          << "inked \"" << s.text << "\": screen " << text_of(screen_ink) << ", paper " << text_of(paper_ink);
    }
    return d;
  }

  static inline fs::path folder_;
  test::TestWindow window_;
  Catalogues catalogues_;
  PdfFonts fonts_;
};

// ---- Sheets ----

Sheet example_sheet(const BlockRegistry& catalogue, std::size_t index) {
  Result<Project> project = parse_project_file(catalogue, *builtin_example_text(index));
  EXPECT_TRUE(project.ok()) << project.error();
  sync_all_ports(*project, catalogue, {0, 0, 0, 255});
  return project->main_sheet();
}

// The cells of the title block, millimetres from its top-left corner: x0, x1, y0, y1.
constexpr float k_title_cells[][4] = {
    {0, 36, 0, 7},      {36, 72, 0, 7},     {72, 108, 0, 7},        {108, 144, 0, 7},  {144, 156, 0, 7},
    {156, 168, 0, 7},   {168, 180, 0, 7},   {0, 50, 7, 27},         {50, 95, 7, 17},   {95, 140, 7, 17},
    {50, 108.5f, 17, 27}, {108.5f, 140, 17, 27}, {140, 180, 7, 17}, {140, 148, 17, 27}, {148, 172, 17, 27},
    {172, 180, 17, 27},
};

// The texts on paper that reach into the title block but not wholly into one of its
// cells: what runs over the block or out of its cell.
std::vector<std::string> texts_across_title_block(const Sheet& sheet, const std::vector<DrawnText>& texts) {
  const Vec2 corner_mm{sheet.area.max.x - sheet.margin_right_mm - 180, sheet.area.max.y - sheet.margin_bottom_mm - 27};
  auto px = [&](float x, float y) { return (corner_mm + Vec2{x, y}) * k_px_per_mm; };
  const Rect block = Rect{px(0, 0), px(180, 27)}.expanded(-1);  // the zone numbers below only touch it
  std::vector<std::string> out;
  for (const DrawnText& t : texts) {
    if (!t.box.intersects(block)) continue;
    const bool in_a_cell = std::any_of(std::begin(k_title_cells), std::end(k_title_cells), [&](const float* c) {
      const Rect cell = Rect{px(c[0], c[2]), px(c[1], c[3])}.expanded(0.5f);
      return cell.contains(t.box.min) && cell.contains(t.box.max);
    });
    if (!in_a_cell) out.push_back(t.text);
  }
  return out;
}

// Each example alike on both, and on paper no text over the title block or out of
// its cell.
TEST_F(PaperAndScreen, EveryBuiltinExample) {
  for (std::size_t i = 0; i < k_builtin_examples.size(); ++i) {
    std::string name(k_builtin_examples[i].file);
    name.resize(name.find(".json"));
    const Sheet sheet = example_sheet(catalogues_.catalogue, i);
    const Drawings d = compare(name, sheet);
    if (d.paper.size() != 3) continue;
    EXPECT_EQ(texts_across_title_block(sheet, d.paper[2].texts), std::vector<std::string>{}) << name;
  }
}


// A sheet built block by block.
struct SheetBuilder {
  const BlockRegistry& catalogue;
  Sheet sheet;
  std::uint64_t next = 1;

  Block& block(std::string_view type, Vec2 at, std::vector<std::pair<std::string, std::string>> texts = {}) {
    const auto index = catalogue.find_block_type(std::string(type));
    EXPECT_TRUE(index.has_value()) << type;
    sheet.blocks.push_back(Block::new_block(ObjectId{next++}, catalogue.block_types, index.value_or(0), at.x, at.y));
    for (auto& [name, value] : texts) sheet.blocks.back().parameter_values[name] = ParameterValue::string_value(value);
    return sheet.blocks.back();
  }
  Connection& wire(std::vector<Vec2> points) {
    Connection c;
    c.id = ObjectId{next++};
    c.points = std::move(points);
    sheet.connections.push_back(std::move(c));
    return sheet.connections.back();
  }
  DataLabel& label(std::string name, Vec2 at, Direction orientation) {
    DataLabel l;
    l.id = ObjectId{next++};
    l.name = std::move(name);
    l.pos_mm = at;
    l.orientation = orientation;
    sheet.data_labels.push_back(std::move(l));
    return sheet.data_labels.back();
  }
};

// Long labels, characters outside ASCII that both fonts hold, texts of several lines
// and wires with corners, crossings and joints.
Sheet held_characters_sheet(const BlockRegistry& catalogue) {
  SheetBuilder b{catalogue, {}};
  Iso7200Data& iso = b.sheet.iso_data;
  iso.title = "Heat loop Ω\n≥ 2 µs";  // drawn on one line
  iso.legal_owner = "Quorvane test bench";
  iso.creator = "µ-team";
  iso.responsible_department = "Controls ∧ Drives";
  iso.date_of_issue = "2026-01-05";
  iso.document_status = "Review ≥ 2°";
  b.sheet.sheet_name = "Pump ∧ valve";
  b.block("StepSource", {30, 60});
  b.block("Gain", {80, 60}, {{"label", "K_Ω ∧ µ"}});
  b.block("Scope", {150, 40}, {{"label", "T ≥ 80 °C\nsecond line"}});
  b.block("GainProbe", {150, 100}, {{"label", "A very long probe label: µ Ω ≥ ° ∧ and more words"}});
  b.block("Scope", {250, 60}, {{"label", "flow µl/s"}});
  b.block("Annotation", {30, 200},
          {{"text", "Long annotation: the loop limits the heater power to 2.5 kW while T ≥ 40 °C ∧ flow ≥ 2 l/min; "
                    "R = 4.7 kΩ, t = 250 µs."}});
  b.block("Annotation", {30, 220}, {{"text", "Line one µ Ω\nline two ≥ 10 °C ∧ ok\nline three"}});
  b.wire({{37.5f, 60}, {70, 60}});
  b.wire({{95, 60}, {110, 60}, {110, 40}, {137.5f, 40}});
  b.wire({{110, 60}, {110, 100}, {137.5f, 100}});
  b.wire({{120, 20}, {120, 140}});  // crossed by the next two
  b.wire({{100, 80}, {200, 80}, {200, 60}, {237.5f, 60}});
  b.wire({{230, 120}, {180, 120}, {180, 150}, {90, 150}, {90, 130}});
  b.wire({{300, 100}, {380, 100}});
  b.label("heater_power_request_filtered_µ", {300, 100}, Direction::Right);
  b.label("Ω_ref", {90, 130}, Direction::Up);
  b.label("T≥80°C", {230, 120}, Direction::Right);
  b.label("a∧b", {120, 140}, Direction::Down);
  b.label("left ° label", {100, 80}, Direction::Left);
  return b.sheet;
}

TEST_F(PaperAndScreen, CharactersTheFontsHold) {
  compare("held_characters", held_characters_sheet(catalogues_.catalogue));
}

bool lacks_glyphs(const PdfFont& font, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c != U'\n' && !font.advances.contains(c)) return true;
  }
  return false;
}

// Pixels of the highlight orange (wires) within `region`: far more red than blue,
// which black and grey never are.
int orange_pixels(const IconImage& img, const Rect& region) {
  int n = 0;
  for_each_pixel(img, region, [&](int x, int y) {
    const std::uint8_t* p = pixel(img, x, y);
    if (p[0] - p[2] > 80) ++n;
  });
  return n;
}

// Characters that neither font holds (✓ ⌀), in the title block, a symbol, an annotation
// and two labels whose texts lie on highlighted wires.
Sheet lacking_characters_sheet(const BlockRegistry& catalogue, std::set<ObjectId>& highlights) {
  SheetBuilder b{catalogue, {}};
  b.sheet.iso_data.title = "Checked ✓ ⌀ 12";
  b.sheet.iso_data.date_of_issue = "2026-01-05";
  b.block("Annotation", {30, 200}, {{"text", "⌀ 12 mm bore ✓ checked"}});
  b.block("Scope", {250, 60}, {{"label", "✓ ⌀"}});
  highlights.insert(b.wire({{100, 100}, {250, 100}}).id);
  b.label("✓✓✓ ⌀⌀⌀ ok", {100, 100}, Direction::Right);
  highlights.insert(b.wire({{100, 140}, {250, 140}}).id);
  b.label("end ⌀⌀⌀ ✓✓✓", {250, 140}, Direction::Left);
  return b.sheet;
}

// The screen draws ✓ and ⌀ from its fallback fonts, paper shows the font's missing
// glyph: those texts differ in their glyphs, everything else coincides. On each output
// such a text is measured as wide as it prints, so a label's background hides the wire
// under the whole of its text.
TEST_F(PaperAndScreen, CharactersTheFontsLack) {
  const PdfFont& monospace = fonts_.f2;
  const Sheet sheet = lacking_characters_sheet(catalogues_.catalogue, catalogues_.highlights);
  const Drawings d =
      compare("lacking_characters", sheet, [&](const std::string& text) { return !lacks_glyphs(monospace, text); });
  ASSERT_EQ(d.paper.size(), 3u);
  const std::pair<const char*, const std::vector<Drawn>*> outputs[] = {{"screen", &d.screen}, {"paper", &d.paper}};
  for (const auto& [output, drawn] : outputs) {
    int lacking = 0;
    for (const DrawnText& t : (*drawn)[2].texts) {
      if (!lacks_glyphs(monospace, t.text)) continue;
      ++lacking;
      const Rect ink = ink_box((*drawn)[2].picture, t.box.expanded(8));
      ASSERT_FALSE(ink.is_empty()) << output << " \"" << t.text << "\"";
      const Rect within = t.box.expanded(1);
      EXPECT_TRUE(within.contains(ink.min) && within.contains(ink.max))
          << output << " \"" << t.text << "\": measured " << text_of(t.box) << ", inked " << text_of(ink);
      EXPECT_EQ(orange_pixels((*drawn)[0].picture, ink), 0) << output << " \"" << t.text << "\"";
    }
    EXPECT_EQ(lacking, 5) << output;
  }
}

}  // namespace
}  // namespace qv
