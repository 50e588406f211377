// Sheets drawn twice at one resolution, by the screen painter in a real window (under
// Xvfb) and on a PDF page rasterised by poppler's pdftoppm (paper_and_screen.h). The
// line work (block outlines, wires, frame, title block, badges) and the texts go on
// separate pictures so that each is compared on its own: every strongly inked pixel of
// one picture lies within 2 px of ink in the other, and every text's inked extent
// agrees within 2 px; a validation callout covers the same pixels on both.
// Both pictures and an overlay of the two are saved for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "control/action_handler/file_examples.h"
#include "model/port_sync/port_sync.h"
#include "model/project_file.h"
#include "model/topology/sheet_analysis.h"
#include "test_paths.h"
#include "model/pdf/pdf_fixture.h"
#include "view/paper_and_screen.h"

namespace qv {
namespace {

using namespace paper_test;

// Texts whose lines are at least this high (pixels) are compared glyph by glyph.
constexpr float k_glyph_px = 24;

class PaperAndScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::path(QV_TEST_OUTPUT_DIR) / "paper_and_screen";
    fs::create_directories(folder_);
  }
  void SetUp() override {
    if (!test::find_on_path("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    ASSERT_TRUE(SheetFonts::builtin()) << SheetFonts::builtin().error();
    auto opened = test::open_test_window(
        {.title = "paper and screen", .width = k_window_width, .height = k_window_height, .visible = true});
    ASSERT_TRUE(opened.ok()) << opened.error();
    window_ = std::move(*opened);
    // The first frame builds the font texture.
    window_.window->begin_frame();
    window_.window->end_frame();
  }

  // `sheet` drawn both ways, its parts in the order of Part; `name` names the saved
  // pictures and the PDF. Empty when the page could not be rasterised.
  struct Drawings {
    std::vector<Drawn> screen, paper;
    std::set<char32_t> missing;  // characters no font holds, as the PDF painter met them
    fs::path pdf;
  };
  Drawings draw_both(const std::string& name, Sheet sheet, Resolution resolution) {
    const RenderContext context = catalogues_.context();
    refresh_sheet_analysis(sheet, catalogues_.catalogue, catalogues_.hardware);
    Drawings d;
    d.pdf = folder_ / (name + ".pdf");
    d.paper = draw_on_paper(*SheetFonts::builtin(), sheet, context, d.pdf, resolution, d.missing);
    if (d.paper.size() != 3) return {};
    for (Part part : {Part::Everything, Part::LineWork, Part::Texts})
      d.screen.push_back(draw_on_screen(*window_.window, window_.fonts, sheet, context, part, resolution));
    const char* part_names[] = {"page", "lines", "texts"};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string base = (folder_ / (name + "_" + part_names[i])).string();
      EXPECT_TRUE(save_png(base + "_screen.png", d.screen[i].picture).ok());
      EXPECT_TRUE(save_png(base + "_paper.png", d.paper[i].picture).ok());
      EXPECT_TRUE(save_png(base + "_overlay.png", overlay(d.screen[i].picture, d.paper[i].picture)).ok());
    }
    return d;
  }

  // Draws `sheet` both ways and compares them: the pictures of everything, the line
  // work, the texts' glyphs, each text's measured box and inked extent, and the notes
  // the renderer gave. (The pictures of everything are saved for review; callouts,
  // which only they show, are compared by their test.)
  Drawings compare(const std::string& name, Sheet sheet, Resolution resolution = k_100_dpi) {
    SCOPED_TRACE(name);
    Drawings d = draw_both(name, std::move(sheet), resolution);
    EXPECT_EQ(d.paper.size(), 3u);
    if (d.paper.size() != 3) return d;
    const char* part_names[] = {"page", "line", "text"};
    for (std::size_t i = 1; i < 3; ++i) {
      const IconImage& screen = d.screen[i].picture;
      const IconImage& paper = d.paper[i].picture;
      EXPECT_LE(std::abs(screen.width - paper.width), 1);
      EXPECT_LE(std::abs(screen.height - paper.height), 1);
      const auto screen_only = strays(screen, paper), paper_only = strays(paper, screen);
      EXPECT_TRUE(screen_only.empty()) << screen_only.size() << " " << part_names[i]
                                       << " pixels only on screen:" << describe(screen_only, resolution);
      EXPECT_TRUE(paper_only.empty()) << paper_only.size() << " " << part_names[i]
                                      << " pixels only on paper:" << describe(paper_only, resolution);
    }
    EXPECT_EQ(d.screen[0].notes, d.paper[0].notes);

    // Texts: the same texts in the same order, each measured and inked alike.
    const IconImage& screen_texts = d.screen[2].picture;
    const IconImage& paper_texts = d.paper[2].picture;
    const std::vector<DrawnText>& on_screen = d.screen[2].texts;
    const std::vector<DrawnText>& on_paper = d.paper[2].texts;
    EXPECT_EQ(on_screen.size(), on_paper.size());
    for (std::size_t i = 0; i < std::min(on_screen.size(), on_paper.size()); ++i) {
      const DrawnText& s = on_screen[i];
      const DrawnText& p = on_paper[i];
      EXPECT_EQ(s.text, p.text);
      if (s.text != p.text) break;  // out of step: nothing further compares
      EXPECT_TRUE(edges_agree(s.box, p.box, k_tolerance_px))
          << "measured \"" << s.text << "\": screen " << text_of(s.box) << ", paper " << text_of(p.box);
      // Glyphs keep within their line boxes: neighbours stay out of the region.
      const std::string differs = ink_differs(screen_texts, paper_texts, s.box.united(p.box).expanded(1), k_tolerance_px);
      EXPECT_EQ(differs, "") << "\"" << s.text << "\"";
      // And each glyph of a text large enough for a pixel to be a small part of a glyph:
      // the same size and place on both. The cell's sides give way by the tolerance, into
      // which a neighbour's slanted stroke may reach by a fraction of a pixel more on one.
      if (s.box.height() / static_cast<float>(std::count(s.text.begin(), s.text.end(), '\n') + 1) < k_glyph_px) continue;
      for (const GlyphCell& g : glyph_cells(s)) {
        const Rect cell{{g.cell.min.x + k_tolerance_px, g.cell.min.y - 1}, {g.cell.max.x - k_tolerance_px, g.cell.max.y + 1}};
        const std::string glyph_differs = ink_differs(screen_texts, paper_texts, cell, k_tolerance_px);
        EXPECT_EQ(glyph_differs, "") << character_name(g.character) << " of \"" << s.text << "\"";
      }
    }
    // The file embeds the fonts its texts are set in, and no other.
    int status = -1;
    const auto listed = test::run_pdf_tool("pdffonts", {d.pdf.string()}, folder_, status);
    EXPECT_TRUE(listed && status == 0) << "pdffonts (poppler-utils) did not run";
    if (listed) {
      EXPECT_EQ(fonts_listed(*listed), fonts_of(d.paper[2].texts)) << *listed;
    }
    return d;
  }

  // The text poppler extracts from the PDF's first page (everything drawn).
  std::string extracted_text(const Drawings& d) {
    int status = -1;
    const auto out = test::run_pdf_tool("pdftotext", {"-f", "1", "-l", "1", d.pdf.string(), "-"}, folder_, status);
    EXPECT_TRUE(out && status == 0) << "pdftotext (poppler-utils) did not run";
    return out.value_or("");
  }

  static inline fs::path folder_;
  test::TestWindow window_;
  Catalogues catalogues_;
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

// The texts that reach into the title block but not wholly into one of its
// cells: what runs over the block or out of its cell.
std::vector<std::string> texts_across_title_block(const Sheet& sheet, const std::vector<DrawnText>& texts,
                                                  Resolution resolution = k_100_dpi) {
  const Vec2 corner_mm{sheet.area.max.x - sheet.margin_right_mm - 180, sheet.area.max.y - sheet.margin_bottom_mm - 27};
  auto px = [&](float x, float y) { return (corner_mm + Vec2{x, y}) * resolution.px_per_mm(); };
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

// Each example alike on both, and on both no text over the title block or out of its
// cell.
TEST_F(PaperAndScreen, EveryBuiltinExample) {
  for (std::size_t i = 0; i < k_builtin_examples.size(); ++i) {
    std::string name(k_builtin_examples[i].file);
    name.resize(name.find(".json"));
    const Sheet sheet = example_sheet(catalogues_.catalogue, i);
    const Drawings d = compare(name, sheet);
    if (d.paper.size() != 3) continue;
    EXPECT_EQ(texts_across_title_block(sheet, d.paper[2].texts), std::vector<std::string>{}) << name;
    EXPECT_EQ(texts_across_title_block(sheet, d.screen[2].texts), std::vector<std::string>{}) << name;
  }
}

TEST_F(PaperAndScreen, CharactersTheFontsHold) {
  compare("held_characters", held_characters_sheet(catalogues_.catalogue));
}

// Subscripts and signs that Hack and Open Sans Light lack are drawn from the same
// fallback font on both, in a label, the title block and a note, and come back out of
// the PDF as text. A character that no font holds (an ideograph) is drawn as U+FFFD on
// both, and the export names it once.
TEST_F(PaperAndScreen, SubscriptsAndSymbols) {
  Sheet sheet = example_sheet(catalogues_.catalogue, 3);  // PI Controller
  sheet.iso_data.title = "Loop K\u2081/T\u2082";
  for (Block& block : sheet.blocks) {
    auto set = [&](const char* name, std::string value) {
      block.parameter_values[name] = ParameterValue::string_value(std::move(value));
    };
    if (block.block_type_id == "GainProbe" && block.parameter_values.at("label").fmt() == "Kp") set("label", "K\u2081");
    if (block.block_type_id == "Annotation" && block.pos_mm.y == 240.0f)
      set("text", "K\u2081 T\u2082 x\u2080 \u03C4\u2081 \u2713 \u2300 \u2605");
    if (block.block_type_id == "Annotation" && block.pos_mm.y == 250.0f) set("text", "20 \u2103, 3 \u2113, \u4E2D");
  }
  const Drawings d = compare("subscripts_and_symbols", sheet);
  ASSERT_EQ(d.paper.size(), 3u);
  const std::string text = extracted_text(d);
  for (const char* shown : {"K\u2081", "Loop K\u2081/T\u2082", "K\u2081 T\u2082 x\u2080 \u03C4\u2081 \u2713 \u2300 \u2605",
                            "20 \u2103, 3 \u2113, \uFFFD"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
  EXPECT_EQ(d.missing, (std::set<char32_t>{U'\u4E2D'}));
  EXPECT_EQ(missing_characters_note(d.missing),
            "# No font holds U+4E2D \u201C\u4E2D\u201D; drawn as \uFFFD on the canvas and in the PDF.");
}

// An overlong title block: each value is set smaller to fit its cell, down to the
// labels' height, then cut with an ellipsis, alike on both, and the drawing says so.
TEST_F(PaperAndScreen, OverlongTitleBlock) {
  Sheet sheet = example_sheet(catalogues_.catalogue, 0);  // Blinky
  Iso7200Data& iso = sheet.iso_data;
  iso.title = "Closed-loop speed control of the conveyor drive with anti-windup";
  iso.legal_owner = "Quorvane Controls GmbH & Co. KG\nResearch and Development";
  iso.identification_number = "QV-2026-CTRL-0001234567";
  iso.creator = "Maximilian Mustermann-Schmidt";
  iso.document_status = "Released";
  const Drawings d = compare("overlong_title_block", sheet);
  ASSERT_EQ(d.paper.size(), 3u);
  EXPECT_EQ(texts_across_title_block(sheet, d.paper[2].texts), std::vector<std::string>{});
  EXPECT_EQ(texts_across_title_block(sheet, d.screen[2].texts), std::vector<std::string>{});
  const std::vector<std::string>& notes = d.paper[0].notes;
  auto noted = [&](const std::string& start) {
    return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.starts_with(start); });
  };
  EXPECT_TRUE(noted("# Title block: Title \"Closed-loop speed control")) << testing::PrintToString(notes);
  EXPECT_TRUE(noted("# Title block: Legal owner ")) << testing::PrintToString(notes);
  EXPECT_TRUE(noted("# Title block: Identification number ")) << testing::PrintToString(notes);
  EXPECT_TRUE(noted("# Title block: Creator ")) << testing::PrintToString(notes);
  EXPECT_FALSE(noted("# Title block: Document status")) << testing::PrintToString(notes);
  EXPECT_NE(extracted_text(d).find("\u2026"), std::string::npos);
}

// Block ids and execution order (access tags on the hardware blocks, badges on the
// others) take the same millimetres on both.
TEST_F(PaperAndScreen, BadgesAndTags) {
  for (std::size_t example : {0u, 3u}) {  // Blinky (tags), PI Controller (ids and badges)
    Sheet sheet = example_sheet(catalogues_.catalogue, example);
    sheet.show_block_ids = example == 3;
    sheet.show_execution_order = true;
    // The access legend takes the drawing area's top-left corner: the settings block
    // moves out from under it, so that no two texts overlap.
    for (Block& block : sheet.blocks)
      if (block.block_type_id == "ProjectSettings") block.pos_mm.y += 30;
    compare(example == 0 ? "badges_blinky" : "badges_pi_controller", sheet);
  }
}

// A Digital Out whose pin text holds two lines: the validation callout is one drawing,
// a rounded box with a pointer, on both.
TEST_F(PaperAndScreen, ErrorCallout) {
  Sheet sheet = example_sheet(catalogues_.catalogue, 0);  // Blinky
  for (Block& block : sheet.blocks)
    if (block.block_type_id == "DigitalOut") block.parameter_values["pin"] = ParameterValue::string_value("PC13\nPC14");
  const Drawings d = compare("error_callout", sheet);
  ASSERT_EQ(d.paper.size(), 3u);
  // The callout's red box and pointer cover the same pixels on both.
  auto callout_red = [](const IconImage& img) {
    Rect box = Rect::empty();
    for_each_pixel(img, {{0, 0}, {static_cast<float>(img.width), static_cast<float>(img.height)}}, [&](int x, int y) {
      const std::uint8_t* p = pixel(img, x, y);
      if (p[0] > 150 && p[1] < 60 && p[2] < 60) box.include({static_cast<float>(x), static_cast<float>(y)});
    });
    return box;
  };
  const Rect screen = callout_red(d.screen[0].picture), paper = callout_red(d.paper[0].picture);
  ASSERT_FALSE(paper.is_empty());
  EXPECT_TRUE(edges_agree(screen, paper, k_tolerance_px)) << "screen " << text_of(screen) << ", paper " << text_of(paper);
}

// The Pin Usage Summary tables at 150 % zoom: outlines and the title bar's line alike.
TEST_F(PaperAndScreen, PinTablesAt150Percent) {
  for (std::size_t example : {0u, 1u, 2u}) {  // Blinky, Toggle Button, ADC Read
    std::string name(k_builtin_examples[example].file);
    name.resize(name.find(".json"));
    compare(name + "_150", example_sheet(catalogues_.catalogue, example), k_150_percent);
  }
}

// A sheet smaller than the page with a note, a label and a Scope across its edges (the
// Scope's body past the edge, its input's pin line across it): the page edge cuts them
// alike, nothing is drawn beyond it, and the drawing says so.
TEST_F(PaperAndScreen, PageEdgeCutsAlike) {
  SheetBuilder b{catalogues_.catalogue, {}};
  b.sheet.area = {{0, 0}, {300, 200}};
  b.sheet.show_iso_7200 = false;
  b.block("Annotation", {240, 60}, {{"text", "This note runs well past the right-hand edge of the page"}});
  b.label("a_label_past_the_bottom_edge", {100, 190}, Direction::Down);
  b.block("Scope", {294, 120});  // body from 304 mm on the page, its pin from 299 mm
  const Drawings d = compare("page_edge", b.sheet);
  ASSERT_EQ(d.paper.size(), 3u);
  const float edge_x = 300 * k_100_dpi.px_per_mm() + 2, edge_y = 200 * k_100_dpi.px_per_mm() + 2;
  for (const auto* drawn : {&d.screen[0], &d.paper[0]}) {
    const IconImage& img = drawn->picture;
    const Rect beyond_right = ink_box(img, {{edge_x, 0}, {static_cast<float>(img.width), static_cast<float>(img.height)}});
    const Rect beyond_bottom = ink_box(img, {{0, edge_y}, {static_cast<float>(img.width), static_cast<float>(img.height)}});
    EXPECT_TRUE(beyond_right.is_empty() && beyond_bottom.is_empty()) << (drawn == &d.screen[0] ? "screen" : "paper");
  }
  const std::vector<std::string>& notes = d.paper[0].notes;
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("reaches past the page edge") != std::string::npos; }),
            3)
      << testing::PrintToString(notes);
}

// Blinky with its Scope moved to x = 414 mm, its body past the page's right edge and
// its input's pin line across it: the part within the page is drawn on both.
TEST_F(PaperAndScreen, InkPastThePageEdge) {
  Sheet sheet = example_sheet(catalogues_.catalogue, 0);  // Blinky
  Block* scope = nullptr;
  for (Block& block : sheet.blocks)
    if (block.block_type_id == "Scope") scope = &block;
  ASSERT_TRUE(scope);
  scope->pos_mm.x = 414;
  compare("scope_past_the_edge", sheet);
}

// The PI Controller with signs that its fonts' chains draw from their fallbacks, in a
// note and in the title, at 305 % zoom: each glyph as large on the canvas as on paper.
TEST_F(PaperAndScreen, FallbackGlyphsAt305Percent) {
  Sheet sheet = example_sheet(catalogues_.catalogue, 3);  // PI Controller
  const std::string note = "Note: K\u2081 T\u2082 x\u2080 \u03C4\u2081 \u2713 \u2300 \u2605 \u2103 \u2113 \u00B5 \u03A9 \u00B0 \u00B1 "
                           "\u2264 \u2265 \u2192 \u03B1 \u03B2";
  const std::string title = "K\u2081 T\u2082 \u2713 \u2300 \u2605";
  sheet.iso_data.title = title;
  for (Block& block : sheet.blocks)
    if (block.block_type_id == "Annotation" && block.pos_mm.y == 240.0f)
      block.parameter_values["text"] = ParameterValue::string_value(note);
  // The bottom of the page: the note, the other notes and the title block.
  const Drawings d = compare("fallback_glyphs_305", sheet, at_305_percent({{20, 235}, {420, 297}}));
  ASSERT_EQ(d.paper.size(), 3u);
  const std::string text = extracted_text(d);
  for (const std::string& shown : {note, title}) EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
}

// Glyphs of every font of both chains, each set alone at a note's size (3.2 mm) and
// pictured at 305 % zoom: a sample spread over the characters that each font of a
// chain draws, and the signs a drawing uses most. Each glyph has the same size and shape
// on both, to a pixel, by its inked extent and by its half-covered pixels.
TEST_F(PaperAndScreen, EveryFontOfBothChainsSetsItsGlyphsAtOneSize) {
  const SheetFonts& fonts = *SheetFonts::builtin();
  struct Sample {
    FontFamily family;
    char32_t character;
  };
  std::vector<Sample> samples;
  constexpr std::size_t k_per_font = 24;
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
    for (std::size_t link = 0; link < fonts.chain(family).size(); ++link) {
      std::vector<char32_t> drawn;
      for (const CodeRange& r : fonts.drawn_ranges(family, link))
        for (char32_t c = r.first; c <= r.last; ++c) drawn.push_back(c);
      ASSERT_FALSE(drawn.empty()) << fonts.font(fonts.chain(family)[link].font).path;
      for (std::size_t k = 0; k < k_per_font; ++k) samples.push_back({family, drawn[k * drawn.size() / k_per_font]});
    }
    for (char32_t c : std::u32string(U"K\u2081T\u2082x\u2080\u03C4\u2713\u2300\u2605\u2103\u2113\u00B5\u03A9\u00B0\u00B1\u2264\u2265\u2192\u03B1\u03B2"))
      samples.push_back({family, c});
  }
  constexpr float k_cell_mm = 7, k_size_mm = 3.2f;
  constexpr std::size_t k_columns = 56;
  const std::size_t rows = (samples.size() + k_columns - 1) / k_columns;
  auto cell_mm = [&](std::size_t i) {
    const Vec2 corner{5 + k_cell_mm * static_cast<float>(i % k_columns), 5 + k_cell_mm * static_cast<float>(i / k_columns)};
    return Rect{corner, corner + Vec2{k_cell_mm, k_cell_mm}};
  };
  const Paint paint = [&](SheetPainter& painter, const PagePlacement& at, std::vector<std::string>&) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::string text;
      append_utf8(text, samples[i].character);
      painter.text(at.origin + cell_mm(i).center() * at.scale, {HAlign::Center, VAlign::Center}, text,
                   {samples[i].family, k_size_mm * at.scale}, {0, 0, 0, 255}, 0);
    }
  };
  const Resolution at = at_305_percent({{0, 0}, {k_page_mm.x, 10 + k_cell_mm * static_cast<float>(rows)}});
  Drawn paper;
  const PdfPage pages[] = {paper_page(fonts, paint, Part::Texts, paper, at)};
  std::vector<IconImage> rasterised = rasterise(pages, folder_ / "glyph_sample.pdf", at);
  ASSERT_EQ(rasterised.size(), 1u);
  const Drawn screen = draw_on_screen(*window_.window, window_.fonts, paint, Part::Texts, at);
  EXPECT_TRUE(save_png((folder_ / "glyph_sample_screen.png").string(), screen.picture).ok());
  EXPECT_TRUE(save_png((folder_ / "glyph_sample_paper.png").string(), rasterised[0]).ok());

  std::size_t inked = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Rect cell_mm_i = cell_mm(i);
    const Rect cell{cell_mm_i.min * at.px_per_mm(), cell_mm_i.max * at.px_per_mm()};
    if (!ink_box(rasterised[0], cell).is_empty()) ++inked;
    EXPECT_EQ(ink_differs(screen.picture, rasterised[0], cell, 1), "")
        << character_name(samples[i].character) << " from "
        << fonts.font(fonts.choose(samples[i].family, samples[i].character).font).path;
  }
  EXPECT_GT(inked, samples.size() * 9 / 10) << "the sample is made of glyphs, few blanks";
}

}  // namespace
}  // namespace qv
