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
#include "base/record.h"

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

// ---- Record tables ------------------------------------------------------------

template <>
struct json::EnumTraits<SignalType> {
  static constexpr std::array<EnumVariant<SignalType>, 5> variants{{{"Integer", SignalType::Integer},
                                                                     {"Float", SignalType::Float},
                                                                     {"Logic", SignalType::Logic},
                                                                     {"Q1.31", SignalType::Q31},
                                                                     {"Any", SignalType::Any}}};
};
template <>
struct json::EnumTraits<Direction> {
  static constexpr std::array<EnumVariant<Direction>, 4> variants{
      {{"Up", Direction::Up}, {"Down", Direction::Down}, {"Left", Direction::Left}, {"Right", Direction::Right}}};
};
template <>
struct json::EnumTraits<TextAlign> {
  static constexpr std::array<EnumVariant<TextAlign>, 3> variants{
      {{"Left", TextAlign::Left}, {"Center", TextAlign::Center}, {"Right", TextAlign::Right}}};
};

template <>
struct json::Reader<Vec2> {
  static void read(const Value& v, Vec2& out, NullText nt);
};
template <>
struct json::Reader<Rgba> {
  static void read(const Value& v, Rgba& out, NullText nt);
};
template <>
struct json::Reader<PrimitiveKind> {
  static void read(const Value& v, PrimitiveKind& out, NullText nt);
};

template <>
struct json::RecordTraits<RectPrimitive> {
  using R = RectPrimitive;
  static constexpr std::string_view name = "RectPrimitive";
  static constexpr std::array fields{
      required<&R::center_offset>("center_offset"), required<&R::width>("width"),
      required<&R::height>("height"),               optional<&R::height_parameter>("height_parameter"),
      optional<&R::corner_radius>("corner_radius"), optional<&R::stroke_width>("stroke_width"),
      optional<&R::stroke_color>("stroke_color"),   optional<&R::fill_color>("fill_color"),
  };
};
template <>
struct json::RecordTraits<TextPrimitive> {
  using R = TextPrimitive;
  static constexpr std::string_view name = "TextPrimitive";
  static constexpr std::array fields{
      required<&R::center_offset>("center_offset"),
      optional<&R::y_offset_parameter>("y_offset_parameter"),
      required<&R::content>("content"),
      optional<&R::color>("color"),
      optional<&R::size>("size"),
      defaulted<&R::align>("align"),
      optional<&R::align_parameter>("align_parameter"),
  };
};
template <>
struct json::RecordTraits<LinePrimitive> {
  using R = LinePrimitive;
  static constexpr std::string_view name = "LinePrimitive";
  static constexpr std::array fields{
      required<&R::start_offset>("start_offset"), required<&R::end_offset>("end_offset"),
      optional<&R::stroke_width>("stroke_width"), optional<&R::stroke_color>("stroke_color"),
      optional<&R::dashed>("dashed"),
  };
};
template <>
struct json::RecordTraits<InputPrimitive> {
  using R = InputPrimitive;
  static constexpr std::string_view name = "InputPrimitive";
  static constexpr std::array fields{
      required<&R::center_offset>("center_offset"), required<&R::name>("name"),
      defaulted<&R::signal_type>("signal_type"),    required<&R::name_visible>("name_visible"),
      defaulted<&R::direction>("direction"),        defaulted<&R::show_arrow>("show_arrow"),
  };
};
template <>
struct json::RecordTraits<OutputPrimitive> {
  using R = OutputPrimitive;
  static constexpr std::string_view name = "OutputPrimitive";
  static constexpr std::array fields{
      required<&R::center_offset>("center_offset"), required<&R::name>("name"),
      defaulted<&R::signal_type>("signal_type"),    required<&R::name_visible>("name_visible"),
      defaulted<&R::direction>("direction"),
  };
};
template <>
struct json::RecordTraits<ArcPrimitive> {
  using R = ArcPrimitive;
  static constexpr std::string_view name = "ArcPrimitive";
  static constexpr std::array fields{
      required<&R::center_offset>("center_offset"), required<&R::radius>("radius"),
      required<&R::start_angle>("start_angle"),     required<&R::end_angle>("end_angle"),
      optional<&R::stroke_width>("stroke_width"),   optional<&R::stroke_color>("stroke_color"),
      optional<&R::fill_color>("fill_color"),
  };
};
template <>
struct json::RecordTraits<TablePrimitive> {
  using R = TablePrimitive;
  static constexpr std::string_view name = "TablePrimitive";
  static constexpr std::array fields{
      required<&R::center_offset>("center_offset"),
      optional<&R::y_offset_parameter>("y_offset_parameter"),
      required<&R::width>("width"),
      required<&R::headers>("headers"),
      required<&R::column_ratios>("column_ratios"),
      required<&R::data_source>("data_source"),
      optional<&R::fill_color>("fill_color"),
  };
};
template <>
struct json::RecordTraits<PolygonPrimitive> {
  using R = PolygonPrimitive;
  static constexpr std::string_view name = "PolygonPrimitive";
  static constexpr std::array fields{
      required<&R::points>("points"),
      optional<&R::y_offset_parameter>("y_offset_parameter"),
      optional<&R::stroke_width>("stroke_width"),
      optional<&R::stroke_color>("stroke_color"),
      optional<&R::fill_color>("fill_color"),
      defaulted<&R::fill_from_stroke>("fill_from_stroke"),
  };
};

}  // namespace qv
