/*
 * Converts symbol primitives and their enums between JSON or parameter text and the typed records.
 * A primitive is read in two steps: its "type" tag is looked up in a name table, and the resulting
 * index selects the variant alternative whose fields are then read. Points and colours have
 * readers of their own, which insist on complete values.
 */
#include "model/primitives/primitive.h"

#include "base/text.h"
#include "model/primitives/primitive_records.h"

namespace qv {
namespace {

// The order must match the alternatives of PrimitiveKind, because an index into this table is also
// used as the variant index, both when reading and when naming a primitive.
constexpr std::array<std::string_view, 8> k_kind_names{"Rect",  "Text", "Line",  "Input",
                                                        "Output", "Arc", "Table", "Polygon"};

// Turns the run-time index into a compile-time type by trying the alternatives in turn. An index
// past the last one ends the recursion and leaves `out` as it was.
template <std::size_t I = 0>
void read_kind(std::size_t index, const json::Value& v, PrimitiveKind& out) {
  if constexpr (I < std::variant_size_v<PrimitiveKind>) {
    if (index == I) {
      std::variant_alternative_t<I, PrimitiveKind> record{};
      json::read_tagged_record(v, record);
      out = std::move(record);
      return;
    }
    read_kind<I + 1>(index, v, out);
  }
}

}  // namespace

Vec2 direction_vector(Direction d) {
  switch (d) {
    case Direction::Up: return {0, -1};
    case Direction::Down: return {0, 1};
    case Direction::Left: return {-1, 0};
    case Direction::Right: return {1, 0};
  }
  // Reached only for a value outside the enum, which is treated as Right.
  return {1, 0};
}

Direction opposite(Direction d) {
  switch (d) {
    case Direction::Up: return Direction::Down;
    case Direction::Down: return Direction::Up;
    case Direction::Left: return Direction::Right;
    case Direction::Right: return Direction::Left;
  }
  return d;
}

std::string_view signal_type_name(SignalType t) { return json::enum_name(t); }
std::string_view direction_name(Direction d) { return json::enum_name(d); }
// Differs from the JSON name for Q31 alone: "Q1_31" instead of "Q1.31".
std::string_view signal_type_debug_name(SignalType t) {
  return t == SignalType::Q31 ? std::string_view("Q1_31") : signal_type_name(t);
}
std::string_view text_align_name(TextAlign a) { return json::enum_name(a); }

std::optional<TextAlign> text_align_from_parameter(std::string_view text) {
  const std::string name = to_lower_ascii(text);
  if (name == "left") return TextAlign::Left;
  if (name == "center") return TextAlign::Center;
  if (name == "right") return TextAlign::Right;
  return std::nullopt;
}

std::string_view primitive_type_name(const PrimitiveKind& p) { return k_kind_names[p.index()]; }

// Accepts {"x": 1, "y": 2} as well as [1, 2]. In the object form other keys are ignored, but both
// coordinates must be present.
void json::Reader<Vec2>::read(const Value& v, Vec2& out, NullText nt) {
  if (v.is_object()) {
    const Object& o = v.get_ref<const Object&>();
    bool has_x = false, has_y = false;
    for (const auto& [k, e] : o) {
      if (k == "x") {
        Reader<float>::read(e, out.x, nt);
        has_x = true;
      } else if (k == "y") {
        Reader<float>::read(e, out.y, nt);
        has_y = true;
      }
    }
    if (!has_x) fail_missing_field("x");
    if (!has_y) fail_missing_field("y");
  } else if (v.is_array()) {
    const Array& a = v.get_ref<const Array&>();
    // Elements are read before the length is judged, so in ["a"] the bad element is met before the
    // missing one.
    if (a.size() > 0) Reader<float>::read(a[0], out.x, nt);
    if (a.size() > 1) Reader<float>::read(a[1], out.y, nt);
    if (a.size() < 2) fail_invalid_length(a.size(), "struct Vec2 with 2 elements");
    if (a.size() > 2) fail_invalid_length(a.size(), elements_in_sequence(2));
  } else {
    fail_invalid_type(v, "struct Vec2", nt);
  }
}

void json::Reader<Rgba>::read(const Value& v, Rgba& out, NullText nt) {
  if (!v.is_array()) fail_invalid_type(v, "an array of length 4", nt);
  const Array& a = v.get_ref<const Array&>();
  std::uint8_t* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (std::size_t i = 0; i < 4; ++i) {
    // Alpha is not optional here: [255, 0, 0] fails at i = 3, with 3 as the length reported.
    if (i >= a.size()) fail_invalid_length(i, "an array of length 4");
    Reader<std::uint8_t>::read(a[i], *channels[i], nt);
  }
  if (a.size() > 4) fail_invalid_length(a.size(), elements_in_sequence(4));
}

void json::Reader<PrimitiveKind>::read(const Value& v, PrimitiveKind& out, NullText nt) {
  // The tag's position in k_kind_names picks the record type for read_kind.
  std::size_t index = read_internal_tag(v, "type", k_kind_names, "PrimitiveKind", nt);
  read_kind(index, v, out);
}

Result<PrimitiveKind> read_primitive(const json::Value& value) { return json::read<PrimitiveKind>(value); }
Result<SignalType> read_signal_type(std::string_view name) { return json::enum_from_text<SignalType>(name); }
Result<Direction> read_direction(std::string_view name) { return json::enum_from_text<Direction>(name); }

}  // namespace qv
