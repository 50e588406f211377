// Passes 2 and 3: the symbols of State and Transition blocks.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "base/number_format.h"
#include "base/text.h"
#include "model/port_sync/port_sync.h"
#include "model/port_sync/state_list.h"
#include "model/sheet_signals.h"
#include "model/transition_conditions.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

// Decides whether a State gets the second output. A missing parameter means no, a bool counts as
// it stands, an integer counts when it is not zero, and a value of any other kind means no.
bool timeout_pin_enabled(const Block& block) {
  const ParameterValue* v = block.parameter("timeout_enabled");
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  return v->is_int() && v->as_int() != 0;
}

// Builds one entry port: a Logic input with its name hidden and its arrow drawn. Only name, place
// and direction vary between entries.
InputPrimitive entry_input(std::string name, Vec2 at, Direction direction) {
  return InputPrimitive{at, std::move(name), SignalType::Logic, false, direction, true};
}

// Offset of entry i of n along an edge: 5 mm apart, centred on the edge's middle.
float along_edge(std::int32_t i, std::int32_t n) {
  // For n = 3 the offsets are -5, 0 and 5; for n = 2 they are -2.5 and 2.5; a single entry sits at
  // 0.
  return 5 * static_cast<float>(i) - 2.5f * static_cast<float>(n - 1);
}

// Appends the ports to a copy of the port-free drawing in `base`: left, top and bottom entries,
// then the outputs. This order is the symbol order that port scans follow. Each direction points
// from its edge into the body.
std::vector<PrimitiveKind> state_symbol(const std::vector<PrimitiveKind>& base, std::int32_t left, std::int32_t top,
                                        std::int32_t bottom, bool timeout) {
  std::vector<PrimitiveKind> out = base;
  // The first left entry is plain "enter" and the next ones are "enter_l1", "enter_l2" and so on,
  // while the top and bottom names count from 0. Wherever a port is looked up by name, these
  // spellings must match.
  for (std::int32_t i = 0; i < left; ++i)
    out.push_back(entry_input(i == 0 ? "enter" : "enter_l" + std::to_string(i), {-17.5f, along_edge(i, left)},
                              Direction::Right));
  for (std::int32_t i = 0; i < top; ++i)
    out.push_back(entry_input("enter_t" + std::to_string(i), {along_edge(i, top), -12.5f}, Direction::Down));
  for (std::int32_t i = 0; i < bottom; ++i)
    out.push_back(entry_input("enter_b" + std::to_string(i), {along_edge(i, bottom), 12.5f}, Direction::Up));
  // Alone, "active" sits at mid-height with its name hidden. With the timeout pin it moves up to
  // -2.5 and shows its name, so that the two outputs lie 5 mm apart and can be told apart.
  out.push_back(OutputPrimitive{{15, timeout ? -2.5f : 0.0f}, "active", SignalType::Logic, timeout, Direction::Right});
  if (timeout) out.push_back(OutputPrimitive{{15, 2.5f}, "timeout", SignalType::Logic, true, Direction::Right});
  return out;
}

// ---- Transitions ----

using SignalTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The signals a condition on `sheet` may test: InputPort blocks first, then data
// labels driven by a block output (as the last analysis left them); first name wins.
SignalTable signal_table(const Sheet& sheet, const BlockRegistry& registry) {
  SignalTable table;
  // emplace leaves an existing entry alone, which is what makes the first of two equal names win.
  for (SheetSignal& s : sheet_signals(sheet, registry, LabelSignals::DrivenOnly))
    table.emplace(std::move(s.name), std::move(s.signal_type));
  return table;
}

// Returns a pointer into the object's own string, or null when the member is missing or not text.
// The pointer must not be used once the object has been changed or moved from.
const std::string* text_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The default test for a signal: a Logic one is tested for being true and carries no "value", any
// other is compared as a Float with "> 0".
json::Value fresh_condition(const std::string& signal, bool logic) {
  json::Value c = json::Value::object();
  c["signal"] = signal;
  c["type"] = logic ? "Logic" : "Float";
  c["op"] = logic ? "true" : ">";
  if (!logic) c["value"] = 0.0;
  return c;
}

// The conditions kept to the signals of the table; true when any was dropped or reset.
// Conditions dropped for want of their signal are appended to `dropped`, when given.
bool normalise_conditions(json::Value& conditions, const SignalTable& signals,
                          std::vector<TransitionCondition>* dropped) {
  json::Value kept = json::Value::array();
  bool changed = false;
  for (json::Value& c : conditions) {
    // Elements that are not objects, and empty objects, vanish without an entry in `dropped`,
    // since they name no signal to report.
    if (!c.is_object() || c.empty()) {
      changed = true;
      continue;
    }
    const std::string* type = text_member(c, "type");
    // An "Always" condition tests no signal, so it is kept without a look at the table.
    if (type && *type == "Always") {
      kept.push_back(std::move(c));
      continue;
    }
    const std::string* signal = text_member(c, "signal");
    // A missing or non-text "signal" takes the same path as a name the table lacks.
    const auto entry = signal ? signals.find(*signal) : signals.end();
    if (entry == signals.end()) {
      if (dropped) dropped->push_back(read_condition(c));
      changed = true;
      continue;
    }
    const bool logic = entry->second == "Logic";
    // Only Logic against everything else matters here: an Integer or Q1.31 signal counts as Float,
    // and so does a condition without a type. A stored "speed > 50" is thus kept while speed is
    // numeric, but is reset to "true" once speed has become Logic.
    if ((type ? *type : "Float") == (logic ? "Logic" : "Float")) {
      kept.push_back(std::move(c));
    } else {
      // `signal` points into `c`, so `c` must not be moved from before this call.
      kept.push_back(fresh_condition(*signal, logic));
      changed = true;
    }
  }
  // The assignment is needed even when nothing changed, because the kept elements have been moved
  // out of the old array.
  conditions = std::move(kept);
  return changed;
}

// "speed>50 ∧ ready ∧ !stop", then " delay 2s" for a pickup time. The conditions are
// normalised: every element is an object.
std::string condition_text(const json::Value* conditions, float pickup_time) {
  std::string text;
  if (conditions) {
    for (const json::Value& c : *conditions) {
      const std::string* type = text_member(c, "type");
      // "Always" adds no text, so a list holding nothing else reads as empty and a pickup time
      // then gives "delay 2s" without the leading space.
      if (type && *type == "Always") continue;
      const std::string* signal = text_member(c, "signal");
      const std::string* op = text_member(c, "op");
      const std::string name = abbreviate_name(signal ? *signal : "");
      if (!text.empty()) text += " \u2227 ";
      // For Logic only the op "false" is marked, with "!"; any other op, or none, shows the bare
      // name.
      if (type && *type == "Logic") {
        text += (op && *op == "false" ? "!" : "") + name;
      } else {
        const auto value = c.find("value");
        // A missing or non-numeric value is shown as 0, and a missing op as ">".
        const double v = value != c.end() && value->is_number() ? value->get<double>() : 0.0;
        text += name + (op ? *op : ">") + format_positional(v);
      }
    }
  }
  if (pickup_time > 0) {
    text += text.empty() ? "delay " : " delay ";
    text += format_positional(pickup_time) + "s";
  }
  return text;
}

// Works on a copy, so `base` keeps its "$conditions" placeholder for the next block. Only a text
// whose whole content is the placeholder is replaced.
std::vector<PrimitiveKind> transition_symbol(const std::vector<PrimitiveKind>& base, const std::string& text) {
  std::vector<PrimitiveKind> out = base;
  for (PrimitiveKind& p : out)
    if (auto* t = std::get_if<TextPrimitive>(&p); t && t->content == "$conditions") t->content = text;
  return out;
}

}  // namespace

// Gives each State block a symbol that matches its entry counts and timeout pin, and returns the
// ids of the sheets where a block changed.
ChangedSheets sync_state_block_ports(SheetMap& sheets, const BlockRegistry& registry) {
  std::vector<PrimitiveKind> base = base_symbol(registry, "State");
  // The catalogue's own ports go first, since state_symbol adds the full set again; left in, they
  // would appear twice.
  std::erase_if(base, [](const PrimitiveKind& p) {
    return std::holds_alternative<InputPrimitive>(p) || std::holds_alternative<OutputPrimitive>(p);
  });

  ChangedSheets changed;
  for (auto& [id, sheet] : sheets) {
    bool any = false;
    for (Block& block : sheet.blocks) {
      if (block.block_type_id != "State"sv) continue;
      const auto [left, top, bottom] = state_entry_counts(block);
      const bool timeout = timeout_pin_enabled(block);
      if (left == 1 && top == 0 && bottom == 0 && !timeout) {
        // The catalogue symbol already has this layout.
        if (block.custom_primitives) {
          block.custom_primitives.reset();
          any = true;
        }
        continue;
      }
      // `|=` always evaluates its right side, so every block gets its symbol stored even after
      // `any` is true; a short-circuiting `||` would skip the later ones.
      any |= store_custom_symbol(block, state_symbol(base, left, top, bottom, timeout));
    }
    if (any) changed.insert(id);
  }
  return changed;
}

// For each Transition, cleans the stored conditions against the sheet's signals, reports what was
// lost, then redraws the label. The label comes last so that it shows the conditions that were
// kept. `dropped` may be null when the caller wants no report.
ChangedSheets sync_transition_ports(SheetMap& sheets, const BlockRegistry& registry, DroppedConditions* dropped) {
  const std::vector<PrimitiveKind> base = base_symbol(registry, "Transition");
  ChangedSheets changed;
  for (auto& [id, sheet] : sheets) {
    std::optional<SignalTable> signals;  // built at the sheet's first Transition
    bool any = false;
    for (Block& block : sheet.blocks) {
      if (block.block_type_id != "Transition"sv) continue;
      if (!signals) signals = signal_table(sheet, registry);

      const std::string* stored = block.string_parameter("conditions");
      // A block without the parameter reads as an empty list, which normalises without a change,
      // so nothing is written to it.
      const std::string read = stored ? *stored : "[]";
      Result<json::Value> parsed = json::parse(read);
      // Text that does not parse, or is not an array, leaves `conditions` null: the stored text
      // stays untouched and the label shows at most the delay.
      json::Value* conditions = parsed && parsed->is_array() ? &*parsed : nullptr;
      std::vector<TransitionCondition> lost;
      // Text is rewritten only when a condition was dropped or reset, so a list that differs from
      // the compact form merely in spacing stays as stored.
      if (conditions && normalise_conditions(*conditions, *signals, dropped ? &lost : nullptr)) {
        const std::string rewritten = json::to_compact_string(*conditions);
        if (rewritten != read) {
          block.parameter_values["conditions"] = ParameterValue::string_value(rewritten);
          any = true;
        }
      }
      // `lost` is filled only when `dropped` is given, so this loop never runs with a null
      // pointer. The one-argument condition_text is a different overload from the label builder
      // above.
      for (const TransitionCondition& c : lost)
        dropped->push_back({id, block.id, block.display_name, std::string(trim(condition_text(c))), c.signal});
      const ParameterValue* pickup = block.parameter("pickup_time");
      const float pickup_time = pickup && pickup->is_float() ? pickup->as_float() : 0.0f;
      any |= store_custom_symbol(block, transition_symbol(base, condition_text(conditions, pickup_time)));
    }
    if (any) changed.insert(id);
  }
  return changed;
}

}  // namespace qv
