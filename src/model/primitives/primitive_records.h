// Record tables of the symbol primitives and their enums: for the code that reads them.
#pragma once

#include "base/record.h"
#include "model/primitives/primitive.h"

namespace qv {

template <>
struct json::EnumTraits<SignalType> {
  // The count is written by hand and has to grow with the list: one initializer too many does not
  // compile, while a count too large leaves value-initialised entries at the end. "Q1.31" is the
  // only text here that differs from its enumerator, Q31.
  static constexpr std::array<EnumVariant<SignalType>, 5> variants{{{"Integer", SignalType::Integer},
                                                                     {"Float", SignalType::Float},
                                                                     {"Logic", SignalType::Logic},
                                                                     {"Q1.31", SignalType::Q31},
                                                                     {"Any", SignalType::Any}}};
};
template <>
struct json::EnumTraits<Direction> {
  // These are directions in the symbol's own frame. Drawing turns them with transform_direction
  // first, so a stored Right can point Down on the sheet.
  static constexpr std::array<EnumVariant<Direction>, 4> variants{
      {{"Up", Direction::Up}, {"Down", Direction::Down}, {"Left", Direction::Left}, {"Right", Direction::Right}}};
};
template <>
struct json::EnumTraits<TextAlign> {
  // Drawing maps these one to one onto the HAlign values of the same names.
  static constexpr std::array<EnumVariant<TextAlign>, 3> variants{
      {{"Left", TextAlign::Left}, {"Center", TextAlign::Center}, {"Right", TextAlign::Right}}};
};

// A full specialisation has to be declared before anything instantiates the reader for its type,
// so code that reads primitives needs these declarations in view.
template <>
struct json::Reader<Vec2> {
  static void read(const Value& v, Vec2& out, NullText nt);
};
template <>
struct json::Reader<Rgba> {
  static void read(const Value& v, Rgba& out, NullText nt);
};
// PrimitiveKind is the variant that render_primitive visits, so reading one also settles which
// primitive record `out` holds.
template <>
struct json::Reader<PrimitiveKind> {
  static void read(const Value& v, PrimitiveKind& out, NullText nt);
};

template <>
struct json::RecordTraits<RectPrimitive> {
  using R = RectPrimitive;
  static constexpr std::string_view name = "RectPrimitive";
  // Length and element type are deduced from the entries, so required, optional and defaulted must
  // all yield the same type. The member pointer is checked by the compiler, but the text beside it
  // is not: renaming a member leaves the name in the data unchanged.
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
  // `align` is a plain value that drawing uses directly, while `align_parameter` is optional
  // because its absence means that `align` stands.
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
  // Absence carries meaning for the optional entries: without a stroke_width the line is drawn 0.5
  // wide, and without `dashed` it is solid.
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
  // `show_arrow` is the one entry that the table of OutputPrimitive does not have.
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
  // Drawing takes both angles in degrees. An absent fill_color leaves the sector unfilled, so only
  // the curve is stroked.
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
  // Drawing uses center_offset as the table's top left corner. The column_ratios are fractions of
  // `width`, and their number also limits how many cells of a row are drawn.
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
  // There is no center_offset here: the points are themselves offsets from the block's position.
  // With fill_from_stroke set, stroke_color gives the fill as well and fill_color is not used.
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
