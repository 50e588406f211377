// Typed parameter values, parameter maps and the parameter declarations of block
// types, with their presets and visibility rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"

namespace qv {

// A typed value: Float, Int, Bool, String or Q31 (the raw Q1.31 integer).
class ParameterValue {
 public:
  enum class Kind : std::uint8_t { Float, Int, Bool, String, Q31 };

  ParameterValue() : v_(0.0f) {}
  static ParameterValue float_value(float f) { return ParameterValue(Storage(std::in_place_index<0>, f)); }
  static ParameterValue int_value(std::int32_t i) { return ParameterValue(Storage(std::in_place_index<1>, i)); }
  static ParameterValue bool_value(bool b) { return ParameterValue(Storage(std::in_place_index<2>, b)); }
  static ParameterValue string_value(std::string s) {
    return ParameterValue(Storage(std::in_place_index<3>, std::move(s)));
  }
  static ParameterValue q31_value(std::int32_t raw) { return ParameterValue(Storage(std::in_place_index<4>, raw)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_q31() const { return kind() == Kind::Q31; }

  // Payload accessors; valid only for the matching kind.
  float as_float() const { return std::get<0>(v_); }
  std::int32_t as_int() const { return std::get<1>(v_); }
  bool as_bool() const { return std::get<2>(v_); }
  const std::string& as_string() const { return std::get<3>(v_); }
  std::int32_t as_q31() const { return std::get<4>(v_); }

  // The display text: floats in shortest positional form ("2", "0.5", "-0", "NaN",
  // "inf"), integers in decimal, "true"/"false", text as is, Q31 as its real value
  // with six decimals.
  std::string fmt() const;

  friend bool operator==(const ParameterValue& a, const ParameterValue& b);

 private:
  using Storage = std::variant<float, std::int32_t, bool, std::string, std::int32_t>;
  explicit ParameterValue(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

// Parameter name → value, in byte order of the names.
using ParameterMap = std::map<std::string, ParameterValue>;

// One entry of a preset: a value, with an editable flag or without.
struct PresetOverride {
  ParameterValue value;
  std::optional<bool> editable;  // present: the WithMetadata form; absent: Plain
  bool locks() const { return !editable.has_value() || !*editable; }
  friend bool operator==(const PresetOverride&, const PresetOverride&) = default;
};

// Option text → (parameter name → override).
using PresetTable = std::map<std::string, std::map<std::string, PresetOverride>>;

struct VisibleWhen {
  std::string block;
  std::string param;
  std::optional<std::string> equals;
  std::optional<std::string> starts_with;
  std::optional<std::vector<std::string>> starts_with_any;
  friend bool operator==(const VisibleWhen&, const VisibleWhen&) = default;
};

struct Parameter {
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  ParameterValue default_value;  // JSON key "default"; its kind is the parameter's type
  std::optional<ParameterValue> min;
  std::optional<ParameterValue> max;
  std::optional<std::string> unit;
  std::optional<std::vector<ParameterValue>> options;
  std::optional<PresetTable> presets;
  std::optional<std::string> hardware_capability;
  std::optional<std::string> resource_type;
  std::optional<std::string> group;
  bool hidden = false;
  bool read_only = false;
  std::optional<std::string> editor;
  std::optional<std::vector<std::string>> available_on;
  std::optional<VisibleWhen> visible_when;
  friend bool operator==(const Parameter&, const Parameter&) = default;
};

// ---- Reading and writing --------------------------------------------------------

Result<ParameterValue> read_parameter_value(const json::Value& value);
json::Value write_parameter_value(const ParameterValue& value);
Result<ParameterMap> read_parameter_map(const json::Value& value);
json::Value write_parameter_map(const ParameterMap& map);
Result<Parameter> read_parameter(const json::Value& value);
Result<PresetOverride> read_preset_override(const json::Value& value);
// None for JSON null.
Result<std::optional<VisibleWhen>> read_visible_when(const json::Value& value);

// ---- Meaning of presets and visibility rules ---------------------------------------

// The preset entry selected by `current` (compared by display text), if any.
const std::map<std::string, PresetOverride>* selected_preset(const Parameter& p, const ParameterValue& current);
// Overrides written each time the properties are shown: Plain ones, and those whose
// `editable` is false. Their targets' editors are disabled.
std::vector<std::pair<std::string, ParameterValue>> locked_preset_values(const Parameter& p,
                                                                        const ParameterValue& current);
// Every override of the option just picked, whatever its form.
std::vector<std::pair<std::string, ParameterValue>> preset_values_on_pick(const Parameter& p,
                                                                         const ParameterValue& picked);

// `available_on` against the code-generation strategy of the project's chip family
// (none when the chip has no known family or the family names no strategy).
bool available_on_allows(const Parameter& p, const std::optional<std::string>& codegen_strategy);
// `visible_when` against the display text of the deciding block's value (none when no
// block of the sheet qualifies).
bool visible_when_allows(const VisibleWhen& rule, const std::optional<std::string>& deciding_text);

}  // namespace qv
