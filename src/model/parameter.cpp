/*
 * Moves parameter values between memory and their tagged JSON form, and answers the questions
 * asked of a parameter's presets, strategy list and visibility rule. Reading goes through
 * read_tagged_value, which finds the kind from "type" and lets payload read "value" accordingly.
 * The json readers report trouble by throwing ReadError, and the read_ functions pass failures on
 * as a Result. Presets are looked up by the text that fmt gives, so a change to that text also
 * changes which preset is found.
 */
#include "model/parameter.h"

#include <bit>
#include <cmath>

#include "base/number_format.h"
#include "model/parameter_records.h"

namespace qv {

using json::NullText;

namespace {

// The names listed when a type is unknown; keep them in step with the comparisons in
// kind_from_type_name.
constexpr std::array<std::string_view, 7> k_value_type_names{"Float", "Int", "Bool", "Boolean", "String", "Q1.31", "Q31"};

// Bool and Q31 have two accepted spellings each. The last call must not return, as there is no
// kind left to give back.
ParameterValue::Kind kind_from_type_name(std::string_view name) {
  if (name == "Float") return ParameterValue::Kind::Float;
  if (name == "Int") return ParameterValue::Kind::Int;
  if (name == "Bool" || name == "Boolean") return ParameterValue::Kind::Bool;
  if (name == "String") return ParameterValue::Kind::String;
  if (name == "Q31" || name == "Q1.31") return ParameterValue::Kind::Q31;
  json::fail_unknown_variant(name, k_value_type_names);
}

ParameterValue payload(ParameterValue::Kind kind, const json::Value& v) {
  constexpr NullText nt = NullText::Null;
  switch (kind) {
    case ParameterValue::Kind::Float: {
      // JSON numbers cannot express NaN or infinity, so a float may also be stored as text; that
      // form is tried before the plain number.
      if (auto f = json::non_finite_from_text(v)) return ParameterValue::float_value(*f);
      float f = 0;
      json::Reader<float>::read(v, f, nt);
      return ParameterValue::float_value(f);
    }
    case ParameterValue::Kind::Int: {
      std::int32_t i = 0;
      json::Reader<std::int32_t>::read(v, i, nt);
      return ParameterValue::int_value(i);
    }
    case ParameterValue::Kind::Bool: {
      bool b = false;
      json::Reader<bool>::read(v, b, nt);
      return ParameterValue::bool_value(b);
    }
    case ParameterValue::Kind::String: {
      std::string s;
      json::Reader<std::string>::read(v, s, nt);
      return ParameterValue::string_value(std::move(s));
    }
    // The value is the raw 32-bit integer, not the fraction it stands for.
    case ParameterValue::Kind::Q31: {
      std::int32_t i = 0;
      json::Reader<std::int32_t>::read(v, i, nt);
      return ParameterValue::q31_value(i);
    }
  }
  return {};
}

// Reads {"type", "value"}; with `allow_editable` the key "editable" and any other key
// are passed over (the WithMetadata form of a preset override).
ParameterValue read_tagged_value(const json::Value& v, bool lenient_keys) {
  constexpr NullText nt = NullText::Null;
  if (!v.is_object()) json::fail_invalid_type(v, "adjacently tagged enum ParameterValue", nt);
  std::optional<ParameterValue::Kind> kind;
  // Points into v, which outlives this call, so nothing is copied while the type is still unknown.
  const json::Value* content = nullptr;
  std::optional<ParameterValue> result;
  // The two keys may come in either order. For "value": 5 followed by "type": "Int", content holds
  // the 5 until the type arrives and payload can read it as an integer.
  for (const auto& [key, member] : v.get_ref<const json::Object&>()) {
    if (key == "type") {
      kind = kind_from_type_name(json::read_variant_name(member, nt));
      if (content) result = payload(*kind, *content);
    } else if (key == "value") {
      if (kind)
        result = payload(*kind, member);
      else
        content = &member;  // held until the type is known
    } else if (!lenient_keys) {
      json::fail_invalid_value("string \"" + key + "\"", "\"type\" or \"value\"");
    }
  }
  // Tested first, so an object with neither key is reported as lacking "type".
  if (!kind) json::fail_missing_field("type");
  if (!result) json::fail_missing_field("value");
  return std::move(*result);
}

}  // namespace

// Kinds must match before contents count: Int 1 and Q31 1 differ. Because of the bit comparison,
// 0.0 and -0.0 differ as well.
bool operator==(const ParameterValue& a, const ParameterValue& b) {
  if (a.kind() != b.kind()) return false;
  // Floats compare by bit pattern: a value equals its own copy, NaN included.
  if (a.is_float()) return std::bit_cast<std::uint32_t>(a.as_float()) == std::bit_cast<std::uint32_t>(b.as_float());
  return a.v_ == b.v_;
}

std::string ParameterValue::fmt() const {
  switch (kind()) {
    case Kind::Float: return format_positional(as_float());
    case Kind::Int: return std::to_string(as_int());
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::String: return as_string();
    // Scales the raw integer by 2^-31 and prints six decimals: 1073741824 is 2^30 and gives
    // 0.500000.
    case Kind::Q31: return format_fixed(static_cast<double>(as_q31()) * 0x1p-31, 6);
  }
  return {};
}

void json::Reader<ParameterValue>::read(const json::Value& v, ParameterValue& out, NullText) {
  out = read_tagged_value(v, false);
}

void json::Reader<PresetOverride>::read(const json::Value& v, PresetOverride& out, NullText) {
  if (v.is_object()) {
    const Object& o = v.get_ref<const Object&>();
    auto editable = o.find("editable");
    // Only a boolean "editable" selects the form with metadata. Any other "editable" goes on to
    // the strict reading, which refuses the extra key.
    if (editable != o.end() && editable->second.is_boolean()) {
      try {
        // The value is read before anything is stored, so a failure here leaves out unchanged for
        // the second attempt.
        out.value = read_tagged_value(v, true);
        out.editable = editable->second.get<bool>();
        return;
      } catch (const ReadError&) {
      }
    }
  }
  try {
    out.value = read_tagged_value(v, false);
    // An empty editable marks the plain form, which says nothing about editing.
    out.editable.reset();
  } catch (const ReadError&) {
    // The more exact reason from the failed attempts is replaced by this general one.
    fail_message("data did not match any variant of untagged enum PresetOverride");
  }
}

Result<ParameterValue> read_parameter_value(const json::Value& value) { return json::read<ParameterValue>(value); }

// Writes one spelling per kind, "Boolean" and "Q31", so a value read as "Bool" or "Q1.31" comes
// back under the other name. Both are accepted by kind_from_type_name.
json::Value write_parameter_value(const ParameterValue& value) {
  json::Value out = json::Value::object();
  switch (value.kind()) {
    case ParameterValue::Kind::Float: {
      const float f = value.as_float();
      out["type"] = "Float";
      if (const char* text = json::non_finite_text(f))
        out["value"] = text;
      else
        out["value"] = static_cast<double>(f);
      break;
    }
    case ParameterValue::Kind::Int:
      out["type"] = "Int";
      out["value"] = value.as_int();
      break;
    case ParameterValue::Kind::Bool:
      out["type"] = "Boolean";
      out["value"] = value.as_bool();
      break;
    case ParameterValue::Kind::String:
      out["type"] = "String";
      out["value"] = value.as_string();
      break;
    case ParameterValue::Kind::Q31:
      out["type"] = "Q31";
      out["value"] = value.as_q31();
      break;
  }
  return out;
}

Result<ParameterMap> read_parameter_map(const json::Value& value) {
  try {
    ParameterMap out;
    json::Reader<ParameterMap>::read(value, out, NullText::Null);
    return out;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

json::Value write_parameter_map(const ParameterMap& map) {
  json::Value out = json::Value::object();
  for (const auto& [name, v] : map) out[name] = write_parameter_value(v);
  return out;
}

Result<Parameter> read_parameter(const json::Value& value) {
  try {
    Parameter out;
    json::Reader<Parameter>::read(value, out, NullText::Null);
    return out;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

Result<PresetOverride> read_preset_override(const json::Value& value) { return json::read<PresetOverride>(value); }

Result<std::optional<VisibleWhen>> read_visible_when(const json::Value& value) {
  try {
    std::optional<VisibleWhen> out;
    json::Reader<std::optional<VisibleWhen>>::read(value, out, NullText::Null);
    return out;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

// The key is printed text, so Int 3 and String "3" select the same entry and Bool true looks for
// "true". The result points into p and holds only while its presets are unchanged.
const std::map<std::string, PresetOverride>* selected_preset(const Parameter& p, const ParameterValue& current) {
  if (!p.presets) return nullptr;
  auto it = p.presets->find(current.fmt());
  return it == p.presets->end() ? nullptr : &it->second;
}

// Keeps only the overrides that lock their target; preset_values_on_pick returns the others too.
// Both give an empty list when no preset matches.
std::vector<std::pair<std::string, ParameterValue>> locked_preset_values(const Parameter& p,
                                                                        const ParameterValue& current) {
  std::vector<std::pair<std::string, ParameterValue>> out;
  if (const auto* entry = selected_preset(p, current))
    for (const auto& [target, o] : *entry)
      if (o.locks()) out.emplace_back(target, o.value);
  return out;
}

std::vector<std::pair<std::string, ParameterValue>> preset_values_on_pick(const Parameter& p,
                                                                         const ParameterValue& picked) {
  std::vector<std::pair<std::string, ParameterValue>> out;
  if (const auto* entry = selected_preset(p, picked))
    for (const auto& [target, o] : *entry) out.emplace_back(target, o.value);
  return out;
}

// No list means no restriction. With a list, an unknown strategy is refused, and an empty list
// refuses every strategy.
bool available_on_allows(const Parameter& p, const std::optional<std::string>& codegen_strategy) {
  if (!p.available_on) return true;
  if (!codegen_strategy) return false;
  for (const auto& s : *p.available_on)
    if (s == *codegen_strategy) return true;
  return false;
}

// The first condition set decides alone, in the order equals, starts_with, starts_with_any. With
// equals "PI" and starts_with "P", the text "PID" is refused, because the prefix is never looked
// at. A rule with no condition accepts any text that is present, and an empty prefix list accepts
// none.
bool visible_when_allows(const VisibleWhen& rule, const std::optional<std::string>& deciding_text) {
  if (!deciding_text) return false;
  const std::string& t = *deciding_text;
  if (rule.equals) return t == *rule.equals;
  if (rule.starts_with) return t.starts_with(*rule.starts_with);
  if (rule.starts_with_any) {
    for (const auto& prefix : *rule.starts_with_any)
      if (t.starts_with(prefix)) return true;
    return false;
  }
  return true;
}

}  // namespace qv
