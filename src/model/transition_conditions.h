// The guard of a Transition block: its "conditions" parameter, a JSON array of
// conditions on the signals that enter the sheet, read into records, written back in
// compact form and summed up in one line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "model/sheet_signals.h"

namespace qv {

// One condition. `type` "Float" compares a number, "Logic" tests a flag (op "true" or
// "false"), "Always" always holds; another signal's type text (a new condition on an
// "Integer" signal) compares like Float but keeps no value.
struct TransitionCondition {
  std::string signal;
  std::string type = "Float";
  std::string op = ">";
  double value = 0.0;
  friend bool operator==(const TransitionCondition&, const TransitionCondition&) = default;
};

// ---- Text form ----
// The conditions of a "conditions" text; text that is no JSON array gives none, an
// element that is no object all defaults, a member missing or of another kind its default.
std::vector<TransitionCondition> read_conditions(std::string_view text);
// One element of that array, read the same way.
TransitionCondition read_condition(const json::Value& element);
// Compact JSON, keys in byte order: {"type":"Always"}, else op, signal, type and, for
// Float, the value (50 written 50.0, a non-finite one null). None gives "[]".
std::string write_conditions(std::span<const TransitionCondition> conditions);
// "speed > 50", "ready", "!stop": one condition that is not "Always" (its value in
// shortest decimal form).
std::string condition_text(const TransitionCondition& condition);
// "in && speed > 50 && ready && !stop", "Always" conditions left out; "in (always
// true)" when nothing is left.
std::string condition_summary(std::span<const TransitionCondition> conditions);

// ---- Edits ----
// ">", ">=", "<", "<=", "==", "!=", or for "Logic" "true", "false".
std::span<const std::string_view> condition_operators(std::string_view type);
// "+ Add Condition": on the first signal with its type text, else on no signal as
// Float; op "true" for Logic, else ">".
TransitionCondition new_condition(std::span<const SheetSignal> signals);
// "(always)" chosen: no signal, type Always, op "true".
void choose_always(TransitionCondition& condition);
// A signal chosen: its name, type Logic or Float by its type text, and the op reset
// when the type changes.
void choose_signal(TransitionCondition& condition, const SheetSignal& signal);

}  // namespace qv
