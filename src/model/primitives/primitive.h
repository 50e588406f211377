// Symbol primitives: the drawing records of a block symbol, whose Input and Output
// records are also the block's ports. Offsets are millimetres from the block's
// reference point, x to the right and y downwards; angles in degrees from +x
// towards +y.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "base/json_fwd.h"
#include "base/result.h"

namespace qv {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class SignalType : std::uint8_t { Integer, Float, Logic, Q31, Any };
enum class Direction : std::uint8_t { Up, Down, Left, Right };
enum class TextAlign : std::uint8_t { Left, Center, Right };

// Unit vector of a direction in sheet coordinates (Up is −y).
Vec2 direction_vector(Direction d);
// The reverse direction: Up and Down, Left and Right.
Direction opposite(Direction d);
// JSON names: "Integer", "Float", "Logic", "Q1.31", "Any"; "Up", "Down", "Left", "Right".
std::string_view signal_type_name(SignalType t);
std::string_view direction_name(Direction d);
// Names of the types in messages and generated parameters: "Integer", "Float", "Logic",
// "Q1_31", "Any".
std::string_view signal_type_debug_name(SignalType t);
std::string_view text_align_name(TextAlign a);
// The alignment a block's align parameter names: "left", "center" or "right" in any
// letter case; none for any other text.
std::optional<TextAlign> text_align_from_parameter(std::string_view text);

struct RectPrimitive {
  Vec2 center_offset;
  float width = 0;
  float height = 0;
  std::optional<std::string> height_parameter;
  std::optional<float> corner_radius;
  std::optional<float> stroke_width;
  std::optional<Rgba> stroke_color;
  std::optional<Rgba> fill_color;
  friend bool operator==(const RectPrimitive&, const RectPrimitive&) = default;
};

struct TextPrimitive {
  Vec2 center_offset;
  std::optional<std::string> y_offset_parameter;
  std::string content;
  std::optional<Rgba> color;
  std::optional<float> size;
  TextAlign align = TextAlign::Center;
  std::optional<std::string> align_parameter;
  friend bool operator==(const TextPrimitive&, const TextPrimitive&) = default;
};

struct LinePrimitive {
  Vec2 start_offset;
  Vec2 end_offset;
  std::optional<float> stroke_width;
  std::optional<Rgba> stroke_color;
  std::optional<bool> dashed;
  friend bool operator==(const LinePrimitive&, const LinePrimitive&) = default;
};

struct InputPrimitive {
  Vec2 center_offset;
  std::string name;
  SignalType signal_type = SignalType::Float;
  bool name_visible = false;
  Direction direction = Direction::Right;
  bool show_arrow = true;
  friend bool operator==(const InputPrimitive&, const InputPrimitive&) = default;
};

struct OutputPrimitive {
  Vec2 center_offset;
  std::string name;
  SignalType signal_type = SignalType::Float;
  bool name_visible = false;
  Direction direction = Direction::Right;
  friend bool operator==(const OutputPrimitive&, const OutputPrimitive&) = default;
};

struct ArcPrimitive {
  Vec2 center_offset;
  float radius = 0;
  float start_angle = 0;
  float end_angle = 0;
  std::optional<float> stroke_width;
  std::optional<Rgba> stroke_color;
  std::optional<Rgba> fill_color;
  friend bool operator==(const ArcPrimitive&, const ArcPrimitive&) = default;
};

struct TablePrimitive {
  Vec2 center_offset;  // top-left corner
  std::optional<std::string> y_offset_parameter;
  float width = 0;
  std::vector<std::string> headers;
  std::vector<float> column_ratios;
  std::string data_source;
  std::optional<Rgba> fill_color;
  friend bool operator==(const TablePrimitive&, const TablePrimitive&) = default;
};

struct PolygonPrimitive {
  std::vector<Vec2> points;
  std::optional<std::string> y_offset_parameter;
  std::optional<float> stroke_width;
  std::optional<Rgba> stroke_color;
  std::optional<Rgba> fill_color;
  bool fill_from_stroke = false;
  friend bool operator==(const PolygonPrimitive&, const PolygonPrimitive&) = default;
};

// Alternatives in the order Rect, Text, Line, Input, Output, Arc, Table, Polygon.
using PrimitiveKind = std::variant<RectPrimitive, TextPrimitive, LinePrimitive, InputPrimitive, OutputPrimitive,
                                   ArcPrimitive, TablePrimitive, PolygonPrimitive>;

// The "type" tag of a primitive ("Rect", "Text", …).
std::string_view primitive_type_name(const PrimitiveKind& p);

Result<PrimitiveKind> read_primitive(const json::Value& value);
Result<SignalType> read_signal_type(std::string_view name);
Result<Direction> read_direction(std::string_view name);

}  // namespace qv
