// Record tables of parameter declarations and values: for the code that reads them.
#pragma once

#include "base/record.h"
#include "model/parameter.h"

namespace qv {

// Ties the JSON form of parameter declarations to their C++ types. Single values and preset
// entries get a read function of their own, while VisibleWhen and Parameter are described by
// tables that pair each key with a member. Code that reads these types must include these
// specializations before its first use of them, or the general templates would be chosen.
template <>
struct json::Reader<ParameterValue> {
  static void read(const Value& v, ParameterValue& out, NullText nt);
};
// Has its own reader because an entry comes in two forms, which one table of fields does not
// express; `editable` stays empty for the plain form.
template <>
struct json::Reader<PresetOverride> {
  static void read(const Value& v, PresetOverride& out, NullText nt);
};

template <>
struct json::RecordTraits<VisibleWhen> {
  using R = VisibleWhen;
  static constexpr std::string_view name = "VisibleWhen";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      required<&R::block>("block"),
      required<&R::param>("param"),
      optional<&R::equals>("equals"),
      optional<&R::starts_with>("starts_with"),
      optional<&R::starts_with_any>("starts_with_any"),
  };
};

template <>
struct json::RecordTraits<Parameter> {
  using R = Parameter;
  static constexpr std::string_view name = "Parameter";
  static constexpr NullText null_text = NullText::Null;
  // The key "default" maps to default_value, since `default` is a C++ keyword. `hidden` and
  // `read_only` are plain bools, so unlike the optional members they cannot record that their key
  // was absent.
  static constexpr std::array fields{
      required<&R::name>("name"),
      optional<&R::display_name>("display_name"),
      optional<&R::description>("description"),
      required<&R::default_value>("default"),
      optional<&R::min>("min"),
      optional<&R::max>("max"),
      optional<&R::unit>("unit"),
      optional<&R::options>("options"),
      optional<&R::presets>("presets"),
      optional<&R::hardware_capability>("hardware_capability"),
      optional<&R::resource_type>("resource_type"),
      optional<&R::group>("group"),
      defaulted<&R::hidden>("hidden"),
      defaulted<&R::read_only>("read_only"),
      optional<&R::editor>("editor"),
      optional<&R::available_on>("available_on"),
      optional<&R::visible_when>("visible_when"),
  };
};

}  // namespace qv
