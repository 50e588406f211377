// The canvas arithmetic, without a window.
#include <gtest/gtest.h>

#include "model/primitives/recording_painter.h"
#include "model/render/sheet_renderer.h"
#include "view/canvas.h"
#include "view/canvas_view.h"
#include "view/zoom_controls.h"

namespace qv {
namespace {

// The canvas starts at (100, 50) rather than at the origin, so a calculation that mixes up screen
// positions with positions relative to the canvas gives a visibly wrong result. Its centre is
// (600, 350) on screen but (500, 300) relative to its own corner.
constexpr Rect k_canvas{{100, 50}, {1100, 650}};  // 1000 × 600 points

TEST(CanvasView, ScaleAtZoomOne) {
  CanvasView view;
  EXPECT_NEAR(view.scale(), 3.7795f, 1e-4f);
  EXPECT_NEAR(view.mm_per_point(), 0.26458335f, 1e-7f);
  view.zoom = 0;
  EXPECT_EQ(view.mm_per_point(), 0.26458335f);  // no division by a vanishing scale
}

// A step multiplies the zoom and then clamps it to 0.1 to 5: 4.5 × 1.25 = 5.625 gives 5, and 0.1 ×
// 0.8 = 0.08 gives 0.1.
TEST(CanvasView, ZoomStepsStayWithinTheLimits) {
  const struct {
    const char* label;
    float zoom, factor, expected;
  } cases[] = {
      {"out", 1.0f, 0.8f, 0.8f},      {"in", 1.0f, 1.25f, 1.25f},  {"out at the minimum", 0.1f, 0.8f, 0.1f},
      {"in at the maximum", 5.0f, 1.25f, 5.0f}, {"in near the maximum", 4.5f, 1.25f, 5.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(zoom_step(c.zoom, c.factor), c.expected) << c.label;
  // 0.125 is exact in binary, so 12.5 is a true tie. It must round up to 13, where rounding to
  // even would give 12.
  EXPECT_EQ(zoom_percent_text(0.125f), "13%");
  EXPECT_EQ(zoom_percent_text(1.0f), "100%");
  EXPECT_EQ(zoom_percent_text(0.8f), "80%");
}

TEST(CanvasView, ZoomKeepsThePointUnderThePointer) {
  CanvasView view;
  view.pan = {-200, -100};
  const Vec2 c{300, 200};
  // Pan and pointer are both relative to the canvas corner, so their difference over the scale is
  // the position in mm: (300 + 200) / 3.7795 ≈ 132.3 across.
  const Vec2 sheet_point = (c - view.pan) / view.scale();
  // A scroll of 120 multiplies the zoom by 1.12. To hold the point still the pan has to become 300
  // - 500 × 1.12 = -260 across and 200 - 300 × 1.12 = -136 down.
  wheel_zoom(view, 120, c);
  EXPECT_FLOAT_EQ(view.zoom, 1.12f);
  const Vec2 after = (c - view.pan) / view.scale();
  EXPECT_NEAR(after.x, sheet_point.x, 1e-3f);
  EXPECT_NEAR(after.y, sheet_point.y, 1e-3f);

  // At the limit the zoom stays and so does the pan.
  view.zoom = 5.0f;
  view.pan = {-1234, -567};
  // The pan is compared exactly here: a zoom that stays at its limit must not shift the sheet even
  // by rounding.
  wheel_zoom(view, 500, c);
  EXPECT_EQ(view.zoom, 5.0f);
  EXPECT_EQ(view.pan, (Vec2{-1234, -567}));
  wheel_zoom(view, -5000, c);  // far below the minimum
  EXPECT_EQ(view.zoom, 0.1f);

  // The controls zoom about the canvas centre; at the minimum nothing moves.
  view.zoom = 2.0f;
  view.pan = {-300, -100};
  zoom_from_controls(view, k_canvas, 1.0f);  // Reset halves the distance to the centre
  // Both coordinates come to 100: 500 - 800 / 2 and 300 - 400 / 2. The centre used is (500, 300),
  // relative to the canvas, not its place on screen.
  EXPECT_EQ(view.pan, (Vec2{500 - (500 + 300) / 2.0f, 300 - (300 + 100) / 2.0f}));
  view.zoom = 0.1f;
  // The step clamps back to 0.1, so old and new zoom are equal and the pan of (100, 100) left by
  // the reset above must survive.
  zoom_from_controls(view, k_canvas, zoom_step(view.zoom, 0.8f));
  EXPECT_EQ(view.pan, (Vec2{100, 100}));
}

TEST(CanvasView, WheelPansOrZoomsByToolAndModifier) {
  // One wheel step scrolls 50 points or zooms by 1.05. Zooming about the pointer at (100, 100)
  // from a zero pan gives 100 - 100 × 1.05 = -5 on both axes. The Super row sets the control flag,
  // while the Ctrl cases further down set command.
  const struct {
    const char* label;
    bool command, control, shift;
    ToolMode tool;
    float zoom;
    Vec2 pan;
  } cases[] = {
      {"plain wheel scrolls", false, false, false, ToolMode::Selector, 1.0f, {0, 50}},
      {"shift scrolls sideways", false, false, true, ToolMode::Selector, 1.0f, {50, 0}},
      {"connection tool scrolls", false, false, false, ToolMode::Connection, 1.0f, {0, 50}},
      {"Super zooms", false, true, false, ToolMode::Selector, 1.05f, {-5, -5}},
      {"the pan tool zooms", false, false, false, ToolMode::Pan, 1.05f, {-5, -5}},
  };
  for (const auto& c : cases) {
    CanvasView view;
    apply_wheel(view, {{0, 1}, c.command, c.control, c.shift, c.tool, Vec2{100, 100}, {1000, 600}});
    EXPECT_FLOAT_EQ(view.zoom, c.zoom) << c.label;
    EXPECT_NEAR(view.pan.x, c.pan.x, 1e-4f) << c.label;
    EXPECT_NEAR(view.pan.y, c.pan.y, 1e-4f) << c.label;
  }

  // Ctrl + wheel is the zoom gesture: about the pointer, or the canvas centre without one.
  CanvasView view;
  // The pointer sits on the canvas corner, where the sheet's corner also lies at zero pan, so
  // zooming about it leaves the pan at exactly zero.
  apply_wheel(view, {{0, 1}, true, false, false, ToolMode::Selector, Vec2{0, 0}, {1000, 600}});
  EXPECT_GT(view.zoom, 1.2f);
  EXPECT_EQ(view.pan, Vec2{});
  CanvasView centred;
  apply_wheel(centred, {{0, -1}, true, false, false, ToolMode::Selector, std::nullopt, {1000, 600}});
  EXPECT_LT(centred.zoom, 0.8f);
  // The gesture's exact factor is left open. The pan is checked against whatever zoom came out,
  // which must have kept the canvas centre (500, 300) in place.
  const float k = centred.zoom;
  EXPECT_NEAR(centred.pan.x, 500 - 500 * k, 1e-3f);
  EXPECT_NEAR(centred.pan.y, 300 - 300 * k, 1e-3f);
  // The smooth-scroll zoom needs the pointer.
  CanvasView no_pointer;
  apply_wheel(no_pointer, {{0, 1}, false, true, false, ToolMode::Selector, std::nullopt, {1000, 600}});
  EXPECT_EQ(no_pointer.zoom, 1.0f);
}

TEST(CanvasView, PanLimits) {
  const Vec2 big{2000, 1500};
  // Obstacles are given in screen coordinates, the pan relative to the canvas. A property window
  // starting at x = 800 leaves 800 - 100 = 700 points, so the far limit is 700 - 2000 = -1300.
  // With the console docked to its left the free width ends at 600, giving 500 - 2000 = -1500. The
  // toolbar's top at 600 leaves 550 points, and the limit of -960 keeps a further 10 points clear:
  // 550 - 1500 - 10.
  const struct {
    const char* label;
    Vec2 pan, content;
    CanvasObstacles obstacles;
    Vec2 expected;
  } cases[] = {
      {"small sheet centred", {-400, 77}, {600, 400}, {}, {200, 100}},
      {"no gap at the top left", {50, 20}, big, {}, {0, 0}},
      {"far edges", {-5000, -5000}, big, {}, {-1000, -900}},
      {"past the property window", {-5000, 0}, big, {Rect{{800, 60}, {1100, 480}}, {}, {}}, {-1300, 0}},
      {"a property window off the canvas", {-5000, 0}, big, {Rect{{1200, 60}, {1400, 480}}, {}, {}}, {-1000, 0}},
      {"past the docked console", {-5000, 0}, big,
       {Rect{{1000, 60}, {1100, 480}}, Rect{{600, 300}, {1000, 500}}, {}}, {-1500, 0}},
      {"above the toolbar", {0, -5000}, big, {{}, {}, Rect{{500, 600}, {700, 640}}}, {0, -960}},
  };
  for (const auto& c : cases) {
    const Vec2 pan = clamped_pan(c.pan, k_canvas, c.content, c.obstacles);
    EXPECT_EQ(pan, c.expected) << c.label;
  }
}

TEST(CanvasView, CentringShowsThePointInTheMiddle) {
  Sheet sheet;  // margins 20 left, 10 top
  CanvasView view;
  view.zoom = 2;
  const Vec2 point{123.5f, 47.5f};
  // This pan is used unclamped. The test holds as long as centred_pan and drawing_area_on_screen
  // place the drawing area within the sheet in the same way.
  view.pan = centred_pan(k_canvas, sheet, point, view.scale());
  const Rect area = drawing_area_on_screen(k_canvas, view, sheet);
  const Vec2 shown = sheet_to_screen(point, area, view.scale());
  EXPECT_NEAR(shown.x, k_canvas.center().x, 1e-3f);
  EXPECT_NEAR(shown.y, k_canvas.center().y, 1e-3f);
  const Vec2 back = screen_to_sheet(shown, area, view.mm_per_point());
  EXPECT_NEAR(back.x, point.x, 1e-3f);
  EXPECT_NEAR(back.y, point.y, 1e-3f);
}

TEST(CanvasView, Scrollbars) {
  // A sheet that fits has none.
  EXPECT_FALSE(vertical_scrollbar(k_canvas, 500, 0));
  // Each track stops 7 points short of the canvas edge, so 993 is the full horizontal track.
  // Content of exactly that width still counts as fitting.
  EXPECT_FALSE(horizontal_scrollbar(k_canvas, 993, 0));
  // Content 1186 high on a 593-point track: the thumb is half the track.
  const auto v = vertical_scrollbar(k_canvas, 1186, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->rect, (Rect{{1093, 50}, {1100, 50 + 296.5f}}));
  // The range is the most negative pan: track minus content, 593 - 1186.
  EXPECT_EQ(v->range, -593);
  const auto bottom = vertical_scrollbar(k_canvas, 1186, -593);
  EXPECT_FLOAT_EQ(bottom->rect.max.y, 50 + 593);
  // Dragging the thumb over its whole travel scrolls over the whole range, no further.
  EXPECT_FLOAT_EQ(drag_scrollbar(0, v->travel, *v), -593);
  EXPECT_FLOAT_EQ(drag_scrollbar(0, 10 * v->travel, *v), -593);
  EXPECT_FLOAT_EQ(drag_scrollbar(-100, -1000, *v), 0);
  const auto h = horizontal_scrollbar(k_canvas, 2000, -503.5f);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rect.min.y, 643);
  // The pan of -503.5 is half of the range 993 - 2000 = -1007, so the thumb stands halfway along
  // its free travel.
  EXPECT_NEAR(h->rect.min.x, 100 + (993 - 993.0f * 993 / 2000) * 0.5f, 1e-3f);
}

TEST(CanvasView, ZoomControlsNeedRoom) {
  // The controls take 105 × 26 points, inset 19 from the right and 30 from the bottom. The
  // canvases below sit one point either side of the sums, 124 wide and 56 high.
  EXPECT_EQ(zoom_controls_area(k_canvas), (Rect{{1100 - 19 - 105, 650 - 30 - 26}, {1081, 620}}));
  EXPECT_FALSE(zoom_controls_area({{0, 0}, {123, 400}}));
  EXPECT_FALSE(zoom_controls_area({{0, 0}, {400, 55}}));
  EXPECT_TRUE(zoom_controls_area({{0, 0}, {125, 57}}));
}

TEST(CanvasView, CullingFollowsThePanOfTheCanvas) {
  // A block drawn once is skipped while the view shows another part of the sheet.
  BlockRegistry catalogue = load_block_registry();
  HardwareRegistry hardware;
  Sheet sheet;
  sheet.show_iso_5457 = sheet.show_iso_7200 = false;  // only the block is culled
  const std::size_t gain = *catalogue.find_block_type("Gain");
  // At zoom 1 a position of (300, 200) mm lies about 1134 points right and 756 down, outside the
  // 1000 × 600 canvas at zero pan.
  sheet.blocks.push_back(Block::new_block(ObjectId{1}, catalogue.block_types, gain, 300, 200));
  Selection selection;
  std::set<ObjectId> highlights;
  const RenderContext context{catalogue, hardware, selection, highlights, std::nullopt};
  CanvasView view;
  // Each call records into a fresh painter, but the sheet is shared, so what one drawing leaves in
  // the block decides whether the next may skip it. The order of the three calls below therefore
  // matters.
  auto drawn_ops = [&](Vec2 pan) {
    view.pan = clamped_pan(pan, k_canvas, sheet.area.size() * view.scale(), {});
    RecordingPainter painter(view.scale(), {}, k_canvas);
    painter.grid = GridStyle::None;
    render_sheet(painter, sheet, context, {}, OutputTiming::Immediate,
                 {k_canvas.min + view.pan, view.scale(), view.mm_per_point()});
    return painter.ops.size();
  };
  const std::size_t first = drawn_ops({0, 0});  // never drawn before: drawn although outside
  EXPECT_GT(first, 2u);
  EXPECT_EQ(drawn_ops({0, 0}), 2u);  // page and border only
  // The block was last drawn at zero pan, outside the canvas. Judging it by that old place without
  // allowing for the new pan would skip it here, though it now falls in view.
  EXPECT_EQ(drawn_ops({-1000, -700}), first);  // scrolled to it
}

TEST(CanvasNet, TheNetUnderThePointer) {
  Sheet sheet;
  auto wire = [&](std::uint64_t id, std::vector<Vec2> drawn, SignalSource source) {
    Connection c;
    c.id = ObjectId{id};
    c.drawn_points = std::move(drawn);
    c.source = std::move(source);
    sheet.connections.push_back(c);
  };
  const SignalSource driven = SignalSource::driven("y", ObjectId{50});
  wire(1, {{0, 0}, {100, 0}}, SignalSource::error("conflict"));  // nearer, but in error
  wire(2, {{0, 8}, {100, 8}}, driven);
  wire(3, {{500, 500}, {600, 500}}, driven);
  wire(4, {{0, 30}, {100, 30}}, SignalSource::driven("z", ObjectId{51}));
  DataLabel label;
  label.id = ObjectId{9};
  label.source = driven;
  label.screen_bounds = {{200, 200}, {240, 210}};
  sheet.data_labels.push_back(label);

  const std::set<ObjectId> net{ObjectId{2}, ObjectId{3}, ObjectId{9}, ObjectId{50}};
  // Wire 1 is 1 point away and wire 2 is 7. The result joins every wire and label with the same
  // source, however far off (wire 3), and adds the driving object 50.
  EXPECT_EQ(net_under_pointer(sheet, {50, 1}), net);        // the error wire does not stop the search
  EXPECT_EQ(net_under_pointer(sheet, {240, 210}), net);     // a label, edges included
  EXPECT_EQ(net_under_pointer(sheet, {50, 25}), (std::set<ObjectId>{ObjectId{4}, ObjectId{51}}));
  EXPECT_FALSE(net_under_pointer(sheet, {50, 60}));
  // The distance is measured to the segment's end, not to the endless line through it, and the
  // reach of 10 points is inclusive.
  EXPECT_EQ(net_under_pointer(sheet, {110, 8}), net);       // 10 points past the end
  EXPECT_FALSE(net_under_pointer(sheet, {110.5f, 8}));
}

TEST(CanvasPreview, WaitingBlocksWiresAndLabels) {
  BlockRegistry catalogue = load_block_registry();
  PendingPlacement placement;
  const std::size_t gain = *catalogue.find_block_type("Gain");
  placement.blocks.push_back(Block::new_block(ObjectId{1}, catalogue.block_types, gain, 10, 0));
  Block typeless = placement.blocks.back();
  // An index equal to the size is one past the last type, so looking it up unchecked would read
  // outside the list.
  typeless.block_type_index = catalogue.block_types.size();
  placement.blocks.push_back(typeless);  // no symbol: skipped
  Connection wire;
  wire.points = {{0, 0}, {5, 0}, {5, 5}};
  placement.connections.push_back(wire);
  DataLabel label;
  label.name = "speed";
  label.pos_mm = {20, 20};
  label.orientation = Direction::Left;
  placement.data_labels.push_back(label);

  RecordingPainter painter;
  const Rect area{{100, 100}, {900, 700}};
  draw_placement_preview(painter, placement, catalogue, {1, 2}, area, 2);
  std::size_t lines = 0;
  // These point into painter.ops, so nothing more may be drawn while they are in use: a growing
  // vector would leave them dangling.
  const PaintOp* text = nullptr;
  const PaintOp* dot = nullptr;
  for (const PaintOp& o : painter.ops) {
    if (o.kind == PaintOp::Kind::Line && o.color == Rgba{100, 100, 100, 255}) ++lines;
    if (o.kind == PaintOp::Kind::Text && o.text == "speed") text = &o;
    if (o.kind == PaintOp::Kind::Circle) dot = &o;
  }
  // Three wire points make two segments.
  EXPECT_EQ(lines, 2u);
  ASSERT_TRUE(dot && text);
  // The offset is added in mm before scaling: 100 + (20 + 1) × 2 = 142 and 100 + (20 + 2) × 2 =
  // 144.
  EXPECT_EQ(dot->points[0], (Vec2{100 + 42, 100 + 44}));
  EXPECT_EQ(dot->radius, 2);
  // A label facing left has its text end 4 points left of the dot, hence the right-hand anchor, so
  // a longer name grows away from the dot.
  EXPECT_EQ(text->points[0], (Vec2{142 - 4, 144}));
  EXPECT_EQ(text->anchor, (TextAnchor{HAlign::Right, VAlign::Center}));
  EXPECT_EQ(text->font.size, 6);
}

}  // namespace
}  // namespace qv
