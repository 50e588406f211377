/*
 * Checks how drawing primitives are read from JSON: which fields may be left out and what they
 * become, which alternative notations are accepted, and the exact message for each kind of bad
 * input. parse_primitive serves inputs that should be read and primitive_error those that should
 * fail; both go from text through json::parse to read_primitive. The messages are compared in
 * full, so their wording is part of what the reader must keep.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "model/primitives/primitive.h"

namespace qv {
namespace {

// A failed read is recorded and a default primitive returned. The std::get of the caller then
// throws if that holds another type, which ends the test.
PrimitiveKind parse_primitive(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto p = read_primitive(*v);
  // The streamed text is evaluated only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(p.ok()) << text << ": " << p.error();
  return p.ok() ? *p : PrimitiveKind{};
}

std::string primitive_error(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto p = read_primitive(*v);
  // The marker makes an input that was read by mistake show up plainly in the failed comparison.
  return p.ok() ? "(read)" : p.error();
}

TEST(Primitive, DefaultsOfOptionalFields) {
  auto text = std::get<TextPrimitive>(parse_primitive(R"({"type": "Text", "center_offset": [0, 0], "content": "x"})"));
  EXPECT_EQ(text.align, TextAlign::Center);
  // All four are optionals, whose truth value tells presence, so one check covers them.
  EXPECT_FALSE(text.color || text.size || text.y_offset_parameter || text.align_parameter);

  // An offset may be written as an object with x and y or, as in the other inputs here, as an
  // array of two.
  auto in = std::get<InputPrimitive>(
      parse_primitive(R"({"type": "Input", "center_offset": {"x": 1, "y": 2}, "name": "u", "name_visible": true})"));
  EXPECT_EQ(in.signal_type, SignalType::Float);
  EXPECT_EQ(in.direction, Direction::Right);
  EXPECT_TRUE(in.show_arrow);
  EXPECT_EQ(in.center_offset, (Vec2{1, 2}));

  auto out = std::get<OutputPrimitive>(
      parse_primitive(R"({"type": "Output", "center_offset": [0, 0], "name": "y", "name_visible": false})"));
  EXPECT_EQ(out.signal_type, SignalType::Float);
  EXPECT_EQ(out.direction, Direction::Right);

  auto rect = std::get<RectPrimitive>(
      parse_primitive(R"({"type": "Rect", "center_offset": [0, 0], "width": 1, "height": 2, "radius": 3, "fil_color": 9})"));
  EXPECT_FALSE(rect.fill_color);  // foreign and misspelt keys are skipped

  // A polygon needs the key `points` but not a point in it; the empty list is valid.
  auto poly = std::get<PolygonPrimitive>(parse_primitive(R"({"type": "Polygon", "points": []})"));
  EXPECT_TRUE(poly.points.empty());
  EXPECT_FALSE(poly.fill_from_stroke);

  // Four ratios for three headers are accepted: the reader does not match the two lengths.
  auto table = std::get<TablePrimitive>(parse_primitive(
      R"({"type": "Table", "center_offset": [0, 0], "width": 10, "headers": ["a","b","c"], "column_ratios": [1,2,3,4], "data_source": "d"})"));
  EXPECT_EQ(table.column_ratios.size(), 4u);

  // The file spells the type "Q1.31" while the enumerator is Q31. An enumeration value may also be
  // a map whose single key is the name and whose value is null.
  auto in2 = std::get<InputPrimitive>(parse_primitive(
      R"({"type": "Input", "center_offset": [0, 0], "name": "u", "name_visible": true, "signal_type": "Q1.31", "direction": {"Up": null}})"));
  EXPECT_EQ(in2.signal_type, SignalType::Q31);
  EXPECT_EQ(in2.direction, Direction::Up);

  // In array form the type name comes first and the fields follow by position, so optional fields
  // before `dashed` need a null to hold their place; null leaves them absent.
  auto line = std::get<LinePrimitive>(parse_primitive(R"(["Line", [0, 0], [5, 0], null, null, true])"));
  EXPECT_EQ(line.dashed, true);
  EXPECT_FALSE(line.stroke_width);
  EXPECT_EQ(line.end_offset, (Vec2{5, 0}));

  // When a key occurs twice, the later value wins.
  auto dup = std::get<TextPrimitive>(parse_primitive(R"({"type": "Text", "center_offset": [0, 0], "content": "a", "content": "b"})"));
  EXPECT_EQ(dup.content, "b");
}

TEST(Primitive, FailureTexts) {
  // Where both width and height are bad, the message quotes "b", the height, because keys are read
  // in byte order. Lists that are too long and too short have different texts. In array form the
  // type name is not counted: `["Rect"]` has length 0, and the Line with six elements after its
  // name has length 6. A default applies only to an absent key, so an explicit null for `align` or
  // `show_arrow` is an error. Names are case-sensitive.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"type": "rect"})",
       "unknown variant `rect`, expected one of `Rect`, `Text`, `Line`, `Input`, `Output`, `Arc`, `Table`, `Polygon`"},
      {R"({"center_offset": [0, 0]})", "missing field `type`"},
      {R"({"type": 3})", "invalid type: integer `3`, expected variant identifier"},
      {R"([])", "missing field `type`"},
      {R"("Rect")", "invalid type: string \"Rect\", expected internally tagged enum PrimitiveKind"},
      {R"(null)", "invalid type: unit value, expected internally tagged enum PrimitiveKind"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected internally tagged enum PrimitiveKind"},
      {R"({"type": "Text"})", "missing field `center_offset`"},
      {R"({"type": "Text", "center_offset": [0, 0]})", "missing field `content`"},
      {R"({"type": "Rect", "center_offset": [0, 0], "width": "a", "height": "b"})",
       "invalid type: string \"b\", expected f32"},
      {R"({"type": "Rect", "center_offset": {"x": 1}, "width": 1, "height": 1})", "missing field `y`"},
      {R"({"type": "Rect", "center_offset": [1, 2, 3], "width": 1, "height": 1})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type": "Rect", "center_offset": [1], "width": 1, "height": 1})",
       "invalid length 1, expected struct Vec2 with 2 elements"},
      {R"({"type": "Rect", "center_offset": true, "width": 1, "height": 1})",
       "invalid type: boolean `true`, expected struct Vec2"},
      {R"({"type": "Rect", "center_offset": [0, 0], "width": 1, "height": 1, "fill_color": [255, 255, 255]})",
       "invalid length 3, expected an array of length 4"},
      {R"({"type": "Rect", "center_offset": [0, 0], "width": 1, "height": 1, "fill_color": [256, 0, 0, 255]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type": "Rect", "center_offset": [0, 0], "width": 1, "height": 1, "fill_color": [0.5, 0, 0, 255]})",
       "invalid type: floating point `0.5`, expected u8"},
      {R"({"type": "Rect", "center_offset": [0, 0], "width": 1, "height": 1, "fill_color": [1, 2, 3, 4, 5]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"type": "Rect", "center_offset": [0, 0], "width": 1, "height": 1, "fill_color": "red"})",
       "invalid type: string \"red\", expected an array of length 4"},
      {R"({"type": "Input", "center_offset": [0, 0], "name": "u", "name_visible": true, "signal_type": "Q31"})",
       "unknown variant `Q31`, expected one of `Integer`, `Float`, `Logic`, `Q1.31`, `Any`"},
      {R"({"type": "Text", "center_offset": [0, 0], "content": "x", "align": "left"})",
       "unknown variant `left`, expected one of `Left`, `Center`, `Right`"},
      {R"({"type": "Text", "center_offset": [0, 0], "content": "x", "align": null})",
       "invalid type: unit value, expected string or map"},
      {R"({"type": "Text", "center_offset": [0, 0], "content": "x", "align": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type": "Text", "center_offset": [0, 0], "content": "x", "align": {"Left": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type": "Input", "center_offset": [0, 0], "name": "u", "name_visible": true, "show_arrow": null})",
       "invalid type: unit value, expected a boolean"},
      {R"({"type": "Text", "center_offset": [0, 0], "content": null})", "invalid type: unit value, expected a string"},
      {R"(["Input", [0, 0], "in"])", "invalid length 3, expected struct InputPrimitive with 6 elements"},
      {R"(["Rect"])", "invalid length 0, expected struct RectPrimitive with 8 elements"},
      {R"(["Line", [0, 0], [5, 0], null, null, true, 1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type": "Polygon", "points": {}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(primitive_error(c.text), c.message) << c.text;
}

TEST(Primitive, NamesAndVectors) {
  EXPECT_EQ(signal_type_name(SignalType::Q31), "Q1.31");
  EXPECT_EQ(direction_name(Direction::Left), "Left");
  EXPECT_EQ(read_direction("Down").value(), Direction::Down);
  // Names must match in case as well, and the message lists the accepted ones in the order of the
  // enumeration.
  EXPECT_EQ(read_direction("down").error(), "unknown variant `down`, expected one of `Up`, `Down`, `Left`, `Right`");
  EXPECT_EQ(read_signal_type("Logic").value(), SignalType::Logic);
  // Up is negative y, so y grows downwards on the sheet.
  EXPECT_EQ(direction_vector(Direction::Up), (Vec2{0, -1}));
  EXPECT_EQ(primitive_type_name(PrimitiveKind{ArcPrimitive{}}), "Arc");
}

}  // namespace
}  // namespace qv
