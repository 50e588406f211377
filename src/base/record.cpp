/*
 * Words the failures of the record readers and does the reading steps that need no template:
 * finding a variant's name or index and narrowing a double to a float. A reader that meets a bad
 * value calls one of the fail functions, which all end in fail_message. The ReadError thrown there
 * unwinds the whole nested read up to read<T> or enum_from_text, which return its message as a
 * failed Result.
 */
#include "base/record.h"

#include <cfloat>
#include <cstdio>

#include "base/number_format.h"
#include "base/text.h"

namespace qv::json {
std::string describe_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }

// Scalars are shown with their value, arrays and objects by kind alone, so rejecting a large tree
// does not copy it into the message.
std::string describe(const Value& v, NullText null_text) {
  switch (v.type()) {
    case Value::value_t::null: return null_text == NullText::Null ? "null" : "unit value";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return describe_integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_float: return "floating point `" + format_with_decimal_point(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unit value";
  }
}

void fail_message(std::string message) { throw ReadError{std::move(message)}; }

void fail_invalid_type(const Value& found, std::string_view expected, NullText null_text) {
  fail_invalid_type_text(describe(found, null_text), expected);
}

void fail_invalid_type_text(std::string_view found, std::string_view expected) {
  fail_message("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

void fail_invalid_value(std::string_view found, std::string_view expected) {
  fail_message("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

// From read_record_array, `length` is the index of the first field left without a value that is
// not Defaulted or, with too many values, their count without the tag.
void fail_invalid_length(std::size_t length, std::string_view expected) {
  fail_message("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void fail_missing_field(std::string_view key) { fail_message("missing field `" + std::string(key) + "`"); }

void fail_unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  fail_message("unknown variant `" + std::string(name) + "`, expected " + one_of(expected));
}

std::string one_of(std::span<const std::string_view> names) {
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

// Converting a finite double outside float's range is undefined in C++, so those values are
// rounded by hand: 3.4028235e38 lies just above FLT_MAX and becomes FLT_MAX, 3.5e38 becomes
// infinity. NaN and infinities skip that branch and convert directly.
float narrow_to_f32(double d) {
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
    // Halfway between FLT_MAX and 2^128 rounds to even, which is infinity.
    const double halfway = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
    if (std::fabs(d) < halfway) return d < 0 ? -FLT_MAX : FLT_MAX;
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

// The result views the string or key stored inside `v`, so it must not outlive `v`. Both "Up" and
// {"Up": null} give "Up"; an empty object fails like one with two keys.
std::string_view read_variant_name(const Value& v, NullText nt) {
  if (v.is_string()) return v.get_ref<const std::string&>();
  if (v.is_object()) {
    const Object& o = v.get_ref<const Object&>();
    if (o.size() != 1) fail_invalid_value("map", "map with a single key");
    const auto& [name, payload] = *o.begin();
    if (!payload.is_null()) fail_invalid_type(payload, "unit", nt);
    return name;
  }
  fail_invalid_type(v, "string or map", nt);
}

// The index follows the order of `names`, so callers must choose the variant by that same order.
// The tag stays in `v`: read_tagged_record then skips it as an unknown key, or starts at array
// element 1.
std::size_t read_internal_tag(const Value& v, std::string_view tag_key, std::span<const std::string_view> names,
                              std::string_view union_name, NullText nt) {
  const Value* tag = nullptr;
  if (v.is_object()) {
    const Object& o = v.get_ref<const Object&>();
    auto it = o.find(std::string(tag_key));
    if (it == o.end()) fail_missing_field(tag_key);
    tag = &it->second;
  } else if (v.is_array()) {
    const Array& a = v.get_ref<const Array&>();
    // Without a first element there is no tag, so front() must not be reached.
    if (a.empty()) fail_missing_field(tag_key);
    tag = &a.front();
  } else {
    fail_invalid_type(v, "internally tagged enum " + std::string(union_name), nt);
  }
  if (!tag->is_string()) fail_invalid_type(*tag, "variant identifier", nt);
  const std::string& name = tag->get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  fail_unknown_variant(name, names);
}

}  // namespace qv::json
