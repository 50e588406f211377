// Typed records from JSON value trees.
//
// A record type declares its fields once, in a table (RecordTraits<R>::fields), and
// is then read either from an object keyed by field name or from an array holding
// the fields in declaration order:
//
//   template <> struct RecordTraits<LinePrimitive> {
//     static constexpr std::string_view name = "LinePrimitive";
//     static constexpr std::array fields{
//         required<&LinePrimitive::start_offset>("start_offset"),
//         optional<&LinePrimitive::stroke_width>("stroke_width"),
//         defaulted<&LinePrimitive::dashed>("dashed"),
//     };
//   };
//
// Object form: keys are visited in ascending byte order (the tree keeps them so),
// unknown keys are skipped, the first bad value ends the reading; after the last key
// the first absent Required field, in declaration order, is reported. Absent
// Optional and Defaulted fields keep the value the record was constructed with.
// Array form: values by position; where the array ends, Defaulted fields keep their
// value and the first other field fails with "invalid length".
//
// Failure texts follow five forms: "invalid type: {}, expected {}", "invalid value:
// {}, expected {}", "invalid length {}, expected {}", "missing field `{}`" and
// "unknown variant `{}`, expected {}".
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qv::json {

// ---- Failures ---------------------------------------------------------------

// Thrown inside readers, turned into a Failure at the reading boundary (read<T>).
struct ReadError {
  std::string message;
};

// How a JSON null is described in "invalid type" texts: "unit value" by default,
// "null" for records that ask for it.
enum class NullText : unsigned char { Unit, Null };

std::string describe(const Value& found, NullText null_text = NullText::Unit);
std::string describe_integer(std::int64_t v);
std::string describe_unsigned(std::uint64_t v);

[[noreturn]] void fail_invalid_type(const Value& found, std::string_view expected, NullText null_text);
[[noreturn]] void fail_invalid_type_text(std::string_view found, std::string_view expected);
[[noreturn]] void fail_invalid_value(std::string_view found, std::string_view expected);
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void fail_missing_field(std::string_view key);
[[noreturn]] void fail_unknown_variant(std::string_view name, std::span<const std::string_view> expected);
[[noreturn]] void fail_message(std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// "1 element in sequence", "{n} elements in sequence".
std::string elements_in_sequence(std::size_t n);

// ---- Readers ----------------------------------------------------------------

// Reader<T>::read(value, out, null_text) reads `value` into `out` or throws ReadError.
template <class T, class Enable = void>
struct Reader;

// Records declare RecordTraits<R>; unit-only enums declare EnumTraits<E>.
template <class R>
struct RecordTraits;
template <class E>
struct EnumTraits;

template <class T>
concept Record = requires { RecordTraits<T>::fields; };
template <class T>
concept NamedEnum = requires { EnumTraits<T>::variants; };

// Reads a whole value; the first fault becomes the failure message.
template <class T>
Result<T> read(const Value& value) {
  try {
    T out{};
    Reader<T>::read(value, out, NullText::Unit);
    return out;
  } catch (const ReadError& e) {
    return fail(e.message);
  }
}


template <>
struct Reader<bool> {
  static void read(const Value& v, bool& out, NullText nt) {
    if (!v.is_boolean()) fail_invalid_type(v, "a boolean", nt);
    out = v.get<bool>();
  }
};

template <>
struct Reader<std::string> {
  static void read(const Value& v, std::string& out, NullText nt) {
    if (!v.is_string()) fail_invalid_type(v, "a string", nt);
    out = v.get_ref<const std::string&>();
  }
};

// Nearest 32-bit float; beyond the range, infinity of that sign.
float narrow_to_f32(double d);

template <>
struct Reader<float> {
  static void read(const Value& v, float& out, NullText nt) {
    switch (v.type()) {
      case Value::value_t::number_float: out = narrow_to_f32(v.get<double>()); break;
      case Value::value_t::number_integer: out = static_cast<float>(v.get<std::int64_t>()); break;
      case Value::value_t::number_unsigned: out = static_cast<float>(v.get<std::uint64_t>()); break;
      default: fail_invalid_type(v, "f32", nt);
    }
  }
};

template <>
struct Reader<double> {
  static void read(const Value& v, double& out, NullText nt) {
    switch (v.type()) {
      case Value::value_t::number_float: out = v.get<double>(); break;
      case Value::value_t::number_integer: out = static_cast<double>(v.get<std::int64_t>()); break;
      case Value::value_t::number_unsigned: out = static_cast<double>(v.get<std::uint64_t>()); break;
      default: fail_invalid_type(v, "f64", nt);
    }
  }
};

// Integers: a JSON integer within the type's range. Out of range: invalid value;
// a float or anything else: invalid type. The expectation is the type's name.
template <class I>
struct IntegerName;
template <> struct IntegerName<std::int32_t> { static constexpr std::string_view value = "i32"; };
template <> struct IntegerName<std::int64_t> { static constexpr std::string_view value = "i64"; };
template <> struct IntegerName<std::uint8_t> { static constexpr std::string_view value = "u8"; };
template <> struct IntegerName<std::uint16_t> { static constexpr std::string_view value = "u16"; };
template <> struct IntegerName<std::uint32_t> { static constexpr std::string_view value = "u32"; };
template <> struct IntegerName<std::uint64_t> { static constexpr std::string_view value = "u64"; };

template <class I>
struct Reader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static void read(const Value& v, I& out, NullText nt) {
    constexpr std::string_view name = IntegerName<I>::value;
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) fail_invalid_value(describe_unsigned(u), name);
      out = static_cast<I>(u);
    } else if (v.is_number_integer()) {
      std::int64_t s = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<I>) {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
          fail_invalid_value(describe_integer(s), name);
      } else {
        if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max())
          fail_invalid_value(describe_integer(s), name);
      }
      out = static_cast<I>(s);
    } else {
      fail_invalid_type(v, name, nt);
    }
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static void read(const Value& v, std::optional<T>& out, NullText nt) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    T item{};
    Reader<T>::read(v, item, nt);
    out = std::move(item);
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static void read(const Value& v, std::vector<T>& out, NullText nt) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence", nt);
    const Array& a = v.get_ref<const Array&>();
    out.clear();
    out.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) Reader<T>::read(a[i], out[i], nt);
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static void read(const Value& v, std::map<std::string, T>& out, NullText nt) {
    if (!v.is_object()) fail_invalid_type(v, "a map", nt);
    out.clear();
    for (const auto& [k, e] : v.get_ref<const Object&>()) {
      T item{};
      Reader<T>::read(e, item, nt);
      out.emplace_hint(out.end(), k, std::move(item));
    }
  }
};

template <class T>
struct Reader<std::unordered_map<std::string, T>> {
  static void read(const Value& v, std::unordered_map<std::string, T>& out, NullText nt) {
    if (!v.is_object()) fail_invalid_type(v, "a map", nt);
    const Object& object = v.get_ref<const Object&>();
    out.clear();
    out.reserve(object.size());
    for (const auto& [k, e] : object) Reader<T>::read(e, out[k], nt);
  }
};

// ---- Unit-only enums -----------------------------------------------------------
//
//   template <> struct EnumTraits<Direction> {
//     static constexpr std::array<EnumVariant<Direction>, 4> variants{{{"Up", Direction::Up}, ...}};
//   };
//
// Accepted: a string holding a name, or an object whose only key is a name and whose
// value is null. The expectation of an unknown name lists every name in table order.

template <class E>
struct EnumVariant {
  std::string_view name;
  E value;
  bool alias = false;  // accepted when reading, never written
};

template <class E>
std::span<const std::string_view> enum_names() {
  static const auto names = [] {
    constexpr auto& vs = EnumTraits<E>::variants;
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(vs)>>> n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = vs[i].name;
    return n;
  }();
  return names;
}

// The enum value whose name is `name`, or the unknown-variant failure.
template <NamedEnum E>
E enum_from_name(std::string_view name) {
  for (const auto& var : EnumTraits<E>::variants)
    if (var.name == name) return var.value;
  fail_unknown_variant(name, enum_names<E>());
}

// The name writers use: the first entry of `value` that is no alias.
template <NamedEnum E>
std::string_view enum_name(E value) {
  for (const auto& var : EnumTraits<E>::variants)
    if (var.value == value && !var.alias) return var.name;
  return {};
}

// Returns the variant name of a unit-variant enum value (string or single-key map).
std::string_view read_variant_name(const Value& v, NullText nt);

template <NamedEnum E>
struct Reader<E> {
  static void read(const Value& v, E& out, NullText nt) { out = enum_from_name<E>(read_variant_name(v, nt)); }
};

// Parses a text as the enum, as `read_signal_type` and friends do.
template <NamedEnum E>
Result<E> enum_from_text(std::string_view name) {
  try {
    return enum_from_name<E>(name);
  } catch (const ReadError& e) {
    return fail(e.message);
  }
}

// ---- Records --------------------------------------------------------------------

enum class Presence : unsigned char {
  Required,   // absent: "missing field"
  Optional,   // absent: keeps its value (none); the array form cannot leave it out
  Defaulted,  // absent: keeps its default, in both forms
};

template <class R>
struct FieldDesc {
  std::string_view key;
  Presence presence;
  void (*read)(const Value&, R&, NullText);
};

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using record = R;
  using type = T;
};

template <auto Member>
constexpr FieldDesc<typename MemberOf<Member>::record> field(std::string_view key, Presence presence) {
  using R = typename MemberOf<Member>::record;
  using T = typename MemberOf<Member>::type;
  return {key, presence, [](const Value& v, R& r, NullText nt) { Reader<T>::read(v, r.*Member, nt); }};
}
// A field read by a function of its own instead of its type's Reader.
template <auto Member, void (*Read)(const Value&, typename MemberOf<Member>::type&, NullText)>
constexpr FieldDesc<typename MemberOf<Member>::record> field_with(std::string_view key, Presence presence) {
  using R = typename MemberOf<Member>::record;
  return {key, presence, [](const Value& v, R& r, NullText nt) { Read(v, r.*Member, nt); }};
}

template <auto Member>
constexpr auto required(std::string_view key) { return field<Member>(key, Presence::Required); }
template <auto Member>
constexpr auto optional(std::string_view key) { return field<Member>(key, Presence::Optional); }
template <auto Member>
constexpr auto defaulted(std::string_view key) { return field<Member>(key, Presence::Defaulted); }

template <Record R>
constexpr NullText record_null_text() {
  if constexpr (requires { RecordTraits<R>::null_text; })
    return RecordTraits<R>::null_text;
  else
    return NullText::Unit;
}

template <Record R>
std::string record_expectation() {
  return "struct " + std::string(RecordTraits<R>::name) + " with " +
         std::to_string(RecordTraits<R>::fields.size()) + " elements";
}

template <Record R>
void read_record_object(const Object& obj, R& out) {
  constexpr auto& fields = RecordTraits<R>::fields;
  constexpr NullText nt = record_null_text<R>();
  static_assert(fields.size() <= 64, "seen-mask holds 64 fields");
  std::uint64_t seen = 0;
  for (const auto& [key, value] : obj) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == key) {
        fields[i].read(value, out, nt);
        seen |= std::uint64_t{1} << i;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i))) fail_missing_field(fields[i].key);
}

// The expectation of an array with too many elements: "{n} elements in sequence", or
// the record's own `surplus_expectation` text.
template <Record R>
std::string record_surplus_expectation() {
  if constexpr (requires { RecordTraits<R>::surplus_expectation; })
    return std::string(RecordTraits<R>::surplus_expectation);
  else
    return elements_in_sequence(RecordTraits<R>::fields.size());
}

// Array form; the record's values start at `offset` (1 when a tag comes first).
template <Record R>
void read_record_array(const Array& arr, std::size_t offset, R& out) {
  constexpr auto& fields = RecordTraits<R>::fields;
  constexpr NullText nt = record_null_text<R>();
  const std::size_t n = arr.size() > offset ? arr.size() - offset : 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < n)
      fields[i].read(arr[offset + i], out, nt);
    else if (fields[i].presence != Presence::Defaulted)
      fail_invalid_length(i, record_expectation<R>());
  }
  if (n > fields.size()) fail_invalid_length(n, record_surplus_expectation<R>());
}

// A record that is present is read from its own defaults, not from whatever value the
// enclosing record's default gave the field.
template <Record R>
struct Reader<R> {
  static void read(const Value& v, R& out, NullText nt) {
    out = R{};
    if (v.is_object())
      read_record_object(v.get_ref<const Object&>(), out);
    else if (v.is_array())
      read_record_array(v.get_ref<const Array&>(), 0, out);
    else
      fail_invalid_type(v, "struct " + std::string(RecordTraits<R>::name), nt);
  }
};

// ---- Internally tagged unions ----------------------------------------------------
//
// An object with a tag key naming the variant (anywhere among its keys), or an array
// whose first element is the tag. Returns the index of the variant in `names`.
std::size_t read_internal_tag(const Value& v, std::string_view tag_key, std::span<const std::string_view> names,
                              std::string_view union_name, NullText nt);

// Reads the record of a tagged variant from the same value: from the object's other
// keys, or from the array's elements after the tag.
template <Record R>
void read_tagged_record(const Value& v, R& out) {
  if (v.is_object())
    read_record_object(v.get_ref<const Object&>(), out);
  else
    read_record_array(v.get_ref<const Array&>(), 1, out);
}

}  // namespace qv::json
