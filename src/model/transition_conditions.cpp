/*
 * Reads the guard of a transition from JSON text into records, writes the records back and sums
 * them up in one line. Reading reports no error: bad text gives an empty list and a bad member
 * keeps its default, so reading and then writing can drop what was malformed. The edit functions
 * change a record in place or make a new one, and share default_op with each other so that an
 * operator fits its type.
 */
#include "model/transition_conditions.h"

#include <array>

#include "base/number_format.h"
#include "base/json.h"

namespace qv {

namespace {

constexpr std::array<std::string_view, 6> k_comparisons{">", ">=", "<", "<=", "==", "!="};
constexpr std::array<std::string_view, 2> k_logic_ops{"true", "false"};

// Leaves `out` untouched when the member is missing or no string, which is how the record's own
// defaults survive a partial element.
void read_text(const json::Value& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it != object.end() && it->is_string()) out = it->get<std::string>();
}

// Equals the first entry of the list condition_operators gives for the same type.
std::string_view default_op(std::string_view type) { return type == "Logic" ? "true" : ">"; }

}  // namespace

std::vector<TransitionCondition> read_conditions(std::string_view text) {
  std::vector<TransitionCondition> out;
  const Result<json::Value> parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return out;
  for (const json::Value& element : *parsed) out.push_back(read_condition(element));
  return out;
}

TransitionCondition read_condition(const json::Value& element) {
  TransitionCondition c;
  if (!element.is_object()) return c;
  read_text(element, "signal", c.signal);
  read_text(element, "type", c.type);
  read_text(element, "op", c.op);
  const auto value = element.find("value");
  if (value != element.end() && value->is_number()) c.value = value->get<double>();
  return c;
}

std::string write_conditions(std::span<const TransitionCondition> conditions) {
  json::Value array = json::Value::array();
  for (const TransitionCondition& c : conditions) {
    json::Value object = json::Value::object();
    object["type"] = c.type;
    // The op is not stored for Always, so it reads back as the default ">" whatever it was.
    if (c.type != "Always") {
      object["op"] = c.op;
      object["signal"] = c.signal;
      if (c.type == "Float") object["value"] = c.value;
    }
    array.push_back(std::move(object));
  }
  return json::to_compact_string(array);
}

std::string condition_text(const TransitionCondition& c) {
  if (c.type == "Logic") return (c.op == "false" ? "!" : "") + c.signal;
  return c.signal + " " + c.op + " " + format_positional(c.value);
}

std::string condition_summary(std::span<const TransitionCondition> conditions) {
  std::string parts;
  for (const TransitionCondition& c : conditions)
    if (c.type != "Always") parts += " && " + condition_text(c);
  return parts.empty() ? "in (always true)" : "in" + parts;
}

std::span<const std::string_view> condition_operators(std::string_view type) {
  if (type == "Logic") return k_logic_ops;
  return k_comparisons;
}

TransitionCondition new_condition(std::span<const SheetSignal> signals) {
  TransitionCondition c;
  if (!signals.empty()) {
    c.signal = signals.front().name;
    // Takes the type text as it stands, "Integer" included, where choose_signal folds all but
    // "Logic" into "Float".
    c.type = signals.front().signal_type;
  }
  c.op = default_op(c.type);
  return c;
}

void choose_always(TransitionCondition& condition) {
  condition.signal.clear();
  condition.type = "Always";
  condition.op = "true";
}

void choose_signal(TransitionCondition& condition, const SheetSignal& signal) {
  condition.signal = signal.name;
  const std::string_view type = signal.signal_type == "Logic" ? "Logic" : "Float";
  // With the type unchanged the op stays: "speed >= 50" moved to another numeric signal is still
  // ">= 50".
  if (condition.type == type) return;
  condition.type = type;
  condition.op = default_op(type);
}

}  // namespace qv
