#include "model/flattener/transition_conditions.h"

#include <vector>

#include "base/json.h"
#include "base/number_format.h"
#include "base/text.h"

namespace qv {

namespace {

// The JSON elements of the conditions, none when the text is no array.
json::Array condition_elements(std::string_view text) {
  text = trim(text);
  if (text.empty() || text == "[]") return {};
  Result<json::Value> parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<json::Array>();
}

// The term of one element, entering its signal; empty for "Always" and for elements
// that are no condition.
std::string condition_term(const json::Value& element, std::map<std::string, SignalType>& signals) {
  if (!element.is_object()) return {};
  const auto type = element.find("type");
  const bool is_string_type = type != element.end() && type->is_string();
  if (is_string_type && type->get_ref<const std::string&>() == "Always") return {};
  const bool is_logic = is_string_type && type->get_ref<const std::string&>() == "Logic";

  const auto signal_field = element.find("signal");
  if (signal_field == element.end() || !signal_field->is_string()) return {};
  const std::string& signal = signal_field->get_ref<const std::string&>();
  if (signal.empty()) return {};

  const auto op = element.find("op");
  const bool has_op_text = op != element.end() && op->is_string();
  if (is_logic) {
    signals[signal] = SignalType::Logic;
    const bool expect = !has_op_text || op->get_ref<const std::string&>() == "true";
    return expect ? "(" + signal + ")" : "(!" + signal + ")";
  }
  signals[signal] = SignalType::Float;
  const std::string op_text = has_op_text ? op->get_ref<const std::string&>() : std::string(">");
  const auto value = element.find("value");
  const double number = value != element.end() && value->is_number() ? value->get<double>() : 0.0;
  return "(" + signal + " " + op_text + " " + format_debug(number) + ")";
}

}  // namespace

TransitionCode compile_transition_conditions(std::string_view conditions, float pickup_time) {
  TransitionCode code;
  std::string joined;
  for (const json::Value& element : condition_elements(conditions)) {
    const std::string term = condition_term(element, code.signals);
    if (term.empty()) continue;
    if (!joined.empty()) joined += " && ";
    joined += term;
  }
  const std::string guard = joined.empty() ? "in" : "in && " + joined;
  if (pickup_time > 0) {
    // The time the guard has held counts steps, n·dt, rather than adding dt up, which
    // drifts; it stops counting at the pickup time.
    const std::string held = "float(n) * dt >= " + format_debug(pickup_time);
    code.initialization = "n = 0;";
    code.update_output = "n = if !(" + guard + ") { 0 } else if " + held + " { n } else { n + 1 };";
    code.evaluate = "out = if in && (" + held + ") { true } else { false };";
    code.has_direct_feedthrough = false;
  } else {
    code.evaluate = "out = if " + guard + " { true } else { false };";
    code.has_direct_feedthrough = true;
  }
  return code;
}

}  // namespace qv
