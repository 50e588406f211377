#include "model/value_repairs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/arithmetic.h"
#include "base/number_format.h"
#include "base/text.h"
#include "model/bit_range.h"
#include "model/integration_method.h"
#include "model/output_timing.h"
#include "model/port_sync/state_list.h"
#include "model/ports.h"
#include "model/primitives/primitive.h"

namespace qv {

namespace {

using Kind = ParameterValue::Kind;

// ---- Texts ---------------------------------------------------------------------------

std::string_view kind_words(Kind kind) {
  switch (kind) {
    case Kind::Float: return "a Float";
    case Kind::Int: return "an Int";
    case Kind::Bool: return "a Bool";
    case Kind::String: return "a text";
    case Kind::Q31: return "a Q1.31 value";
  }
  return "a value";
}

// A value as a notice shows it: a text quoted, a number in the compact form.
std::string value_text(const ParameterValue& v) {
  switch (v.kind()) {
    case Kind::Float: return format_compact(v.as_float());
    case Kind::Int: return std::to_string(v.as_int());
    case Kind::Bool: return v.as_bool() ? "true" : "false";
    case Kind::String: return debug_quoted(v.as_string());
    case Kind::Q31: return format_compact(static_cast<double>(v.as_q31()) * 0x1p-31);
  }
  return {};
}

// A value the program offers: a text as it is, unless empty ("RK4", "").
std::string choice_text(const ParameterValue& v) {
  return v.is_string() && !v.as_string().empty() ? v.as_string() : value_text(v);
}

// The choices as a list ("RK4, Euler, Tustin").
std::string choices_text(std::span<const ParameterValue> options) {
  std::string list;
  for (const ParameterValue& option : options) {
    if (!list.empty()) list += ", ";
    list += choice_text(option);
  }
  return list;
}

bool is_number(const ParameterValue& v) { return v.is_float() || v.is_int(); }

// ---- Rules ---------------------------------------------------------------------------

// What a value becomes, and why: the words between the block and "and was set to".
struct Repair {
  ParameterValue value;
  std::string reason;
};

std::string kind_reason(Kind found, Kind wanted) {
  return "is " + std::string(kind_words(found)) + ", not " + std::string(kind_words(wanted)) + ",";
}

using Honoured = bool (*)(const ParameterValue&);

// Forms beyond a parameter's options that its readers take as one of them.
struct HonouredForm {
  std::string_view type, parameter;
  Honoured honoured;
};

const HonouredForm k_honoured_forms[] = {
    {"ProjectSettings", "solver",
     [](const ParameterValue& v) { return v.is_string() && names_integration_method(v.as_string()); }},
    {"ProjectSettings", "output_timing",
     [](const ParameterValue& v) { return v.is_string() && names_output_timing(v.as_string()); }},
    // Written into the firmware as the name of the interrupt.
    {"ProjectSettings", "rtic_dispatcher",
     [](const ParameterValue& v) { return v.is_string() && is_plain_identifier(v.as_string()); }},
    {"Annotation", "alignment",
     [](const ParameterValue& v) { return v.is_string() && text_align_from_parameter(v.as_string()).has_value(); }},
    // The register blocks read the operations in lower case too.
    {"RegisterRMW", "operation",
     [](const ParameterValue& v) {
       if (!v.is_string()) return false;
       const std::string& t = v.as_string();
       return t == "and" || t == "or" || t == "xor" || t == "set" || t == "clear";
     }},
    {"DigitalScope", "bit_range",
     [](const ParameterValue& v) { return v.is_string() && bit_range_from_text(v.as_string()).has_value(); }},
    {"InputPort", "signal_type",
     [](const ParameterValue& v) { return v.is_string() && port_type_from_text(v.as_string()) == SignalType::Any; }},
    {"OutputPort", "signal_type",
     [](const ParameterValue& v) { return v.is_string() && port_type_from_text(v.as_string()) == SignalType::Any; }},
    // The transfer reads no data; the simulation and the firmware both do it.
    {"QSPIFlashRead", "data_bytes", [](const ParameterValue& v) { return v == ParameterValue::int_value(0); }},
};

Honoured honoured_forms(std::string_view type, std::string_view parameter) {
  for (const HonouredForm& f : k_honoured_forms)
    if (f.type == type && f.parameter == parameter) return f.honoured;
  return nullptr;
}

// A value among `options`, or a form the readers honour, stays. A Float whose whole
// part is an Int option is read as that option (the readers truncate) and becomes it;
// anything else becomes `fallback`. `choices` describes the options after "is not".
std::optional<Repair> check_choice(const ParameterValue& v, std::span<const ParameterValue> options, Honoured honoured,
                                   const ParameterValue& fallback, std::string_view choices) {
  if (std::find(options.begin(), options.end(), v) != options.end()) return std::nullopt;
  if (honoured && honoured(v)) return std::nullopt;
  if (v.is_float()) {
    const ParameterValue whole = ParameterValue::int_value(arith::float_to_integer(v.as_float()));
    if (std::find(options.begin(), options.end(), whole) != options.end())
      return Repair{whole, kind_reason(Kind::Float, Kind::Int)};
  }
  return Repair{fallback, "is not " + std::string(choices)};
}

// Numbers whose readers clamp or wrap what lies beyond [lo, hi]; within it a value runs
// as it is, even outside the catalogue's range. The readers truncate a Float, unless
// `int_only`: then anything but an Int runs as the default. A value that is no number
// runs as the default of the native readers, and in the block code a shift count "n"
// that is not bound reads the integer memory of that name.
struct Limited {
  std::string_view type, parameter;
  double lo, hi;
  bool int_only = false;
};

constexpr double k_unbounded = std::numeric_limits<double>::infinity();

const Limited k_limited[] = {
    // The block code clamps shift counts to 0 … 31.
    {"ShiftLeft", "n", 0, 31},
    {"ShiftRight", "n", 0, 31},
    {"BitExtract", "bit", 0, 31},
    {"BitExtract", "width", 0, 31},
    {"BitInsert", "bit", 0, 31},
    {"BitInsert", "width", 0, 31},
    // A Q1.31 state saturates at ±1.
    {"DelayQ31", "initial_value", -1, 1},
    // Port synchronisation and flattening keep entry inputs within 0 … 100.
    {"State", "inputs_left", 0, 100, true},
    {"State", "inputs_top", 0, 100, true},
    {"State", "inputs_bottom", 0, 100, true},
    // The simulation clamps the dummy cycles to what the QSPI controller can count.
    {"QSPIFlashRead", "dummy_cycles", 0, 31},
    // A negative count reads as its 32-bit pattern, some four billion.
    {"SPITransfer", "timeout_ms", 0, k_unbounded},
    {"SPITransfer", "max_poll_steps", 0, k_unbounded},
    {"I2CReadRegister", "timeout_ms", 0, k_unbounded},
    {"I2CReadRegister", "max_poll_steps", 0, k_unbounded},
    {"I2CWriteRegister", "timeout_ms", 0, k_unbounded},
    {"I2CWriteRegister", "max_poll_steps", 0, k_unbounded},
    {"QSPIFlashRead", "timeout_ms", 0, k_unbounded},
    {"QSPIFlashRead", "max_poll_steps", 0, k_unbounded},
    {"QSPIFlashWrite", "timeout_ms", 0, k_unbounded},
    {"QSPIFlashWrite", "max_poll_steps", 0, k_unbounded},
    {"FlashRead", "timeout_ms", 0, k_unbounded},
    {"FlashRead", "max_poll_steps", 0, k_unbounded},
    {"FlashProgram", "timeout_ms", 0, k_unbounded},
    {"FlashProgram", "max_poll_steps", 0, k_unbounded},
    {"FlashErase", "timeout_ms", 0, k_unbounded},
    {"FlashErase", "max_poll_steps", 0, k_unbounded},
    {"RegisterPollBit", "timeout_cycles", 0, k_unbounded},
};

const Limited* limited(std::string_view type, std::string_view parameter) {
  for (const Limited& l : k_limited)
    if (l.type == type && l.parameter == parameter) return &l;
  return nullptr;
}

// `x` in the kind of `like`.
ParameterValue number_like(const ParameterValue& like, double x) {
  return like.is_int() ? ParameterValue::int_value(static_cast<std::int32_t>(x))
                       : ParameterValue::float_value(static_cast<float>(x));
}

std::optional<Repair> check_limited(const ParameterValue& v, const Parameter& p, const Limited& l) {
  const Kind declared = p.default_value.kind();
  if (!is_number(v)) return Repair{p.default_value, "is not a number"};
  if (l.int_only && v.kind() != declared) return Repair{p.default_value, kind_reason(v.kind(), declared)};
  const double x = v.is_int() ? v.as_int() : static_cast<double>(v.as_float());
  // NaN reads as 0 wherever a number is converted.
  if (std::isnan(x)) return Repair{number_like(v, std::clamp(0.0, l.lo, l.hi)), "is not a number"};
  if (x < l.lo) return Repair{number_like(v, l.lo), "is below " + format_compact(l.lo)};
  if (x > l.hi) return Repair{number_like(v, l.hi), "is above " + format_compact(l.hi)};
  return std::nullopt;
}

// ProjectSettings: each reader takes a setting only in its catalogue kind and runs its
// own default otherwise. An Int where a Float belongs keeps its number.
std::optional<Repair> check_setting_kind(const ParameterValue& v, const Parameter& p) {
  const Kind declared = p.default_value.kind();
  if (v.kind() == declared) return std::nullopt;
  if (declared == Kind::Float && v.is_int())
    return Repair{ParameterValue::float_value(static_cast<float>(v.as_int())), kind_reason(Kind::Int, Kind::Float)};
  return Repair{p.default_value, kind_reason(v.kind(), declared)};
}

bool names_hardware(const Parameter& p) { return p.resource_type || p.hardware_capability; }

std::optional<Repair> check_parameter(const BlockType& type, const Parameter& p, const ParameterValue& v) {
  if (names_hardware(p)) return std::nullopt;
  if (p.options)
    return check_choice(v, *p.options, honoured_forms(type.name, p.name), p.default_value,
                        "one of " + choices_text(*p.options));
  if (const Limited* l = limited(type.name, p.name)) return check_limited(v, p, *l);
  // The package and family follow the chip in the loading repairs.
  if (type.name == "ProjectSettings" && p.name != "mcu_package" && p.name != "mcu_family")
    return check_setting_kind(v, p);
  return std::nullopt;
}

// The initial state among the states of the machine's diagram.
std::optional<Repair> check_initial_state(const ParameterValue& v, const StateList& states) {
  if (states.ids.empty()) {
    if (v == ParameterValue::int_value(0)) return std::nullopt;
    return Repair{ParameterValue::int_value(0), "names no state, as its diagram has none,"};
  }
  std::vector<ParameterValue> ids;
  std::string listed;
  for (std::size_t i = 0; i < states.ids.size(); ++i) {
    ids.push_back(ParameterValue::int_value(states.ids[i]));
    if (!listed.empty()) listed += ", ";
    listed += std::to_string(states.ids[i]) + " (" + states.names[i] + ")";
  }
  return check_choice(v, ids, nullptr, ids.front(), "one of its states " + listed);
}

// "Solver \"RK9\" of ProjectSettings_0001 is not one of RK4, Euler, Tustin and was set
// to RK4": the old value quoted when a text, the new one as the choices show it; a
// number that changes kind is set to "the Float 1".
std::string sentence(const Parameter* p, std::string_view name, const ParameterValue& old, const Block& block,
                     std::string_view sheet, const Repair& r) {
  std::string text = p && p->display_name ? *p->display_name : std::string(name);
  text += " " + value_text(old);
  if (p && p->unit && is_number(old)) text += " " + *p->unit;
  text += " of " + block.display_name;
  if (!sheet.empty()) text += " on " + std::string(sheet);
  text += " " + r.reason + " and was set to ";
  if (is_number(old) && is_number(r.value) && old.kind() != r.value.kind())
    text += r.value.is_int() ? "the Int " : "the Float ";
  return text + choice_text(r.value);
}

}  // namespace

std::vector<ValueRepair> repair_loaded_values(const BlockRegistry& registry, Project& project) {
  const DiagramStates diagrams = read_diagram_states(project.sheets);
  std::vector<ValueRepair> repairs;
  for (auto& [id, sheet] : project.sheets) {
    const SheetId sheet_id = id;  // a name the lambda below can capture
    const std::string_view where = sheet_id == project.main_sheet_id ? std::string_view() : sheet.sheet_name;
    for (Block& block : sheet.blocks) {
      const BlockType* type = registry.block_type_at(block.block_type_index);
      if (!type || type->name != block.block_type_id || type->hidden) continue;
      const auto apply = [&](const Parameter* p, const std::string& name, const Repair& r) {
        ParameterValue& value = block.parameter_values.at(name);
        repairs.push_back({sheet_id, block.id, name, sentence(p, name, value, block, where, r)});
        value = r.value;
      };
      for (const Parameter& p : type->parameters) {
        const ParameterValue* v = block.parameter(p.name);
        if (!v) continue;
        if (std::optional<Repair> r = check_parameter(*type, p, *v)) apply(&p, p.name, *r);
      }
      if (type->name == "StateMachine")
        if (const StateList* states = machine_states(diagrams, block))
          if (const ParameterValue* v = block.parameter("initial_state"))
            if (std::optional<Repair> r = check_initial_state(*v, *states)) {
              const auto declared = std::find_if(type->parameters.begin(), type->parameters.end(),
                                                 [](const Parameter& p) { return p.name == "initial_state"; });
              apply(declared == type->parameters.end() ? nullptr : &*declared, "initial_state", *r);
            }
    }
  }
  return repairs;
}

}  // namespace qv
