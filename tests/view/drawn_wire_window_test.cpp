// Under Xvfb, with the pointer: a wire drawn with the Connection tool joins the ports
// it starts and ends at, and none that its drawn path runs across on the way.
#include <gtest/gtest.h>

#include <optional>

#include "model/ports.h"
#include "model/wire_geometry.h"
#include "view/sheet_setup.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::Tool;
using test::UserScreen;

// From a Gain's output, left along its own row straight across the Gain's input, then
// down into a Scope's input: the Scope is driven by the Gain, the Gain's own input is
// left alone, and the wire still starts and ends where it was drawn.
TEST(DrawnWireWindow, AWireDrawnAcrossAnInputJoinsOnlyWhereItEnds) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  test::SheetSetup setup(app);
  const ObjectId gain = setup.add("Gain", {150, 80}).id;
  const ObjectId scope = setup.add("Scope", {80, 120}).id;
  s.frames(3);
  const auto block = [&](ObjectId id) -> Block& {
    for (Block& b : s.sheet().blocks)
      if (b.id == id) return b;
    throw std::logic_error("block gone");
  };
  const Vec2 out = *find_named_port(block(gain), app.block_registry, PortKind::Output, "out");
  const Vec2 gain_in = *find_named_port(block(gain), app.block_registry, PortKind::Input, "in");
  const Vec2 scope_in = *find_named_port(block(scope), app.block_registry, PortKind::Input, "in");
  ASSERT_EQ(out.y, gain_in.y) << "the Gain's ports share a row";
  ASSERT_LT(scope_in.x + 10, gain_in.x);
  ASSERT_GT(scope_in.y, out.y + 10);

  s.use_tool(Tool::Connection);
  s.click(s.on_screen(out));
  s.click(s.on_screen({scope_in.x, out.y}));  // the bend, left of the Gain
  ASSERT_TRUE(app.wiring);
  s.click(s.on_screen(scope_in));
  EXPECT_FALSE(app.wiring) << "the wire ended at the Scope";
  s.frames(3);
  test::save_screenshot(s.shot(2), "drawn_wire_across_an_input.png");

  ASSERT_EQ(s.sheet().connections.size(), 1u);
  const std::vector<Vec2>& points = s.sheet().connections[0].points;
  EXPECT_EQ(points.front(), out);
  EXPECT_EQ(points.back(), scope_in);
  EXPECT_FALSE(point_on_wire_path(points, gain_in.x, gain_in.y)) << "the wire runs clear of the Gain's input";
  const SignalSource::Driven* scope_driver = block(scope).input_sources.at("in").driver();
  ASSERT_TRUE(scope_driver) << "the Scope is fed";
  EXPECT_EQ(scope_driver->block_id, gain);
  EXPECT_TRUE(block(gain).input_sources.at("in").is_unconnected()) << "the Gain is not fed its own output";
}

}  // namespace
}  // namespace qv
