// Record tables of the project file: how sheets, blocks, wires, data labels, title
// blocks and their parts are read from JSON (object or array form). Points and
// rectangles are `Vec2` and `Rect` in memory; the file's texts name them "struct Pos2"
// and "struct Rect". An array with surplus elements fails with "invalid length {n},
// expected fewer elements in array".
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/record.h"
#include "model/block.h"
#include "model/block_transform.h"
#include "model/block_type_records.h"
#include "model/ids.h"
#include "model/parameter_records.h"
#include "model/primitives/primitive.h"
#include "model/primitives/primitive_records.h"
#include "model/sheet.h"

namespace qv {

namespace project_file {

inline constexpr std::string_view k_surplus = "fewer elements in array";
inline constexpr std::string_view k_object_id_expectation = "a 4-digit hex string or a u64 number";

// Single-precision numbers of the records: any JSON number, or one of the texts "inf",
// "-inf" and "NaN" that the writer uses for values JSON has no number for.
void read_f32(const json::Value& v, float& out, json::NullText nt);
// {"x", "y"} or [x, y]: "struct Pos2".
void read_pos2(const json::Value& v, Vec2& out, json::NullText nt);
// {"min", "max"} or [min, max]: "struct Rect".
void read_rect(const json::Value& v, Rect& out, json::NullText nt);
// A sequence of points.
void read_points(const json::Value& v, std::vector<Vec2>& out, json::NullText nt);
// Exactly four integers 0–255: "an array of length 4".
void read_rgba(const json::Value& v, Rgba& out, json::NullText nt);

// Fields read by one of the functions above.
using json::field_with;
template <auto Member>
constexpr auto f32_field(std::string_view key) {
  return field_with<Member, read_f32>(key, json::Presence::Required);
}
template <auto Member>
constexpr auto pos2_field(std::string_view key) {
  return field_with<Member, read_pos2>(key, json::Presence::Required);
}

}  // namespace project_file

// "a 4-digit hex string or a u64 number": an optional "+" and hexadecimal digits of at
// most 16 bits, or an unsigned integer taken whole.
template <>
struct json::Reader<ObjectId> {
  static void read(const Value& v, ObjectId& out, NullText nt);
};

template <>
struct json::EnumTraits<Rotation> {
  static constexpr std::array<EnumVariant<Rotation>, 4> variants{{{"Zero", Rotation::Zero},
                                                                   {"Ninety", Rotation::Ninety},
                                                                   {"OneEighty", Rotation::OneEighty},
                                                                   {"TwoSeventy", Rotation::TwoSeventy}}};
};

template <>
struct json::RecordTraits<BlockTransform> {
  using R = BlockTransform;
  static constexpr std::string_view name = "BlockTransform";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{
      required<&R::rotation>("rotation"),
      required<&R::flip_horizontally>("flip_horizontally"),
      required<&R::flip_vertically>("flip_vertically"),
  };
};

template <>
struct json::RecordTraits<Block> {
  using R = Block;
  static constexpr std::string_view name = "Block";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{
      required<&R::id>("id"),
      project_file::pos2_field<&R::pos_mm>("pos_mm"),
      defaulted<&R::block_type_index>("block_type_index"),
      required<&R::block_type_id>("block_type_id"),
      defaulted<&R::display_name>("display_name"),
      required<&R::parameter_values>("parameter_values"),
      defaulted<&R::transform>("transform"),
  };
};

template <>
struct json::RecordTraits<Signal> {
  using R = Signal;
  static constexpr std::string_view name = "Signal";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{defaulted<&R::signal_type>("signal_type")};
};

template <>
struct json::RecordTraits<Connection> {
  using R = Connection;
  static constexpr std::string_view name = "Connection";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{
      required<&R::id>("id"),
      project_file::field_with<&R::points, project_file::read_points>("points", Presence::Required),
      project_file::f32_field<&R::stroke_width>("stroke_width"),
      project_file::field_with<&R::stroke_color, project_file::read_rgba>("stroke_color", Presence::Required),
      defaulted<&R::signal>("signal"),
  };
};

template <>
struct json::RecordTraits<DataLabel> {
  using R = DataLabel;
  static constexpr std::string_view name = "DataLabel";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{
      required<&R::id>("id"),
      required<&R::name>("name"),
      project_file::pos2_field<&R::pos_mm>("pos_mm"),
      defaulted<&R::orientation>("orientation"),
  };
};

template <>
struct json::RecordTraits<Iso7200Data> {
  using R = Iso7200Data;
  static constexpr std::string_view name = "Iso7200Data";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{
      defaulted<&R::legal_owner>("legal_owner"),
      defaulted<&R::identification_number>("identification_number"),
      defaulted<&R::date_of_issue>("date_of_issue"),
      defaulted<&R::revision_index>("revision_index"),
      defaulted<&R::sheet_number>("sheet_number"),
      defaulted<&R::number_of_sheets>("number_of_sheets"),
      defaulted<&R::title>("title"),
      defaulted<&R::supplementary_title>("supplementary_title"),
      defaulted<&R::responsible_department>("responsible_department"),
      defaulted<&R::creator>("creator"),
      defaulted<&R::approval_person>("approval_person"),
      defaulted<&R::document_type>("document_type"),
      defaulted<&R::document_status>("document_status"),
      defaulted<&R::scale>("scale"),
      defaulted<&R::paper_size>("paper_size"),
      defaulted<&R::language_code>("language_code"),
  };
};

template <>
struct json::RecordTraits<Sheet> {
  using R = Sheet;
  static constexpr std::string_view name = "Sheet";
  static constexpr std::string_view surplus_expectation = project_file::k_surplus;
  static constexpr std::array fields{
      defaulted<&R::sheet_name>("sheet_name"),
      defaulted<&R::description>("description"),
      project_file::field_with<&R::area, project_file::read_rect>("area", Presence::Required),
      project_file::f32_field<&R::margin_left_mm>("margin_left_mm"),
      project_file::f32_field<&R::margin_right_mm>("margin_right_mm"),
      project_file::f32_field<&R::margin_top_mm>("margin_top_mm"),
      project_file::f32_field<&R::margin_bottom_mm>("margin_bottom_mm"),
      required<&R::show_iso_5457>("show_iso_5457"),
      required<&R::show_iso_7200>("show_iso_7200"),
      required<&R::editable>("editable"),
      required<&R::zoomable>("zoomable"),
      required<&R::blocks>("blocks"),
      required<&R::connections>("connections"),
      defaulted<&R::data_labels>("data_labels"),
      defaulted<&R::iso_data>("iso_data"),
      defaulted<&R::sheet_type>("sheet_type"),
      defaulted<&R::next_id_counter>("next_id_counter"),
  };
};

// A sheet read from a file starts from the loaded-sheet defaults: the name "Sheet", an
// empty file path and no analysis requests (the loading repairs set them).
template <>
struct json::Reader<Sheet> {
  static void read(const Value& v, Sheet& out, NullText nt);
};

}  // namespace qv
