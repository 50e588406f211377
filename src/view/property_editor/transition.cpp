/*
 * Edits the conditions of a transition, which are stored as one text in the parameter value. Each
 * frame parses that text into a list, draws a row per condition that may change its entry in
 * place, and writes the list back as text. A row reports its outcome to show_conditions_editor,
 * which does the erasing and adding and sets `commit` when something changed. Refused numbers are
 * kept in the app's refusal store under a key made from the row number.
 */
#include "view/property_editor/transition.h"

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"
#include "model/transition_conditions.h"
#include "view/fonts.h"
#include "view/app.h"
#include "view/kept_text.h"
#include "view/property_editor/field_refusal.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_signal_combo_width = 100;
constexpr float k_op_combo_width = 40;
constexpr float k_value_field_width = 45;
const ImVec4 k_summary_grey(160 / 255.0f, 160 / 255.0f, 160 / 255.0f, 1);
constexpr const char* k_no_condition_signal =
    "No signal enters this sheet: add an Import, or a data label driven on the sheet, to test one.";

// The type is tested first, so an "Always" condition shows as such even if it still carries a
// signal name.
std::string signal_face(const TransitionCondition& c) {
  if (c.type == "Always") return "(always)";
  if (c.signal.empty()) return "(signal)";
  return abbreviate_name(c.signal);
}

// The signal combo; true when a choice was made.
bool signal_combo(const ParameterEditContext& ctx, TransitionCondition& c) {
  bool chosen = false;
  ImGui::SetNextItemWidth(k_signal_combo_width);
  if (ImGui::BeginCombo("##signal", signal_face(c).c_str())) {
    const bool always = c.type == "Always";
    if (ImGui::Selectable("(always)", always)) {
      choose_always(c);
      chosen = true;
    }
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 3));
    for (std::size_t i = 0; i < ctx.signals.size(); ++i) {
      const SheetSignal& s = ctx.signals[i];
      const std::string label = s.name + " (" + s.signal_type + ")";
      // The index keeps the ids apart when two signals give the same label.
      ImGui::PushID(static_cast<int>(i));
      // Without the test of `always`, a leftover signal name could mark a second entry beside
      // "(always)".
      if (ImGui::Selectable(label.c_str(), !always && s.name == c.signal)) {
        choose_signal(c, s);
        chosen = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

bool op_combo(TransitionCondition& c) {
  bool chosen = false;
  ImGui::SetNextItemWidth(k_op_combo_width);
  if (ImGui::BeginCombo("##op", c.op.c_str(), ImGuiComboFlags_NoArrowButton)) {
    for (std::string_view op : condition_operators(c.type)) {
      // A string_view need not end in a null character, which ImGui expects of a label, so the
      // operator is copied into a string.
      const std::string text(op);
      if (ImGui::Selectable(text.c_str(), c.op == op)) {
        c.op = text;
        chosen = true;
      }
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// The key of row `row`'s value field in the refusal store.
std::string value_field_key(const ParameterEditContext& ctx, int row) {
  return parameter_field_key(ctx.block_id, ctx.parameter.name, "value " + std::to_string(row));
}

// The value field: the typed text while the field holds the keyboard, the value's text
// otherwise; the whole text is taken once the user is done with the field. Only finite
// numbers are taken (the file has no text for others); another text keeps the value
// and says why under the row.
bool value_field(ParameterEditContext& ctx, TransitionCondition& c, int row) {
  ImGui::SetNextItemWidth(k_value_field_width);
  const std::string shown = format_positional(c.value);
  const std::optional<std::string> typed = done_text_field("##value", ImGui::GetID("value"), shown);
  if (!typed || *typed == shown) return false;
  const std::optional<double> v = parse_f64(trim(*typed));
  // The parser may yield NaN or an infinity as a value, so both are tested here, apart from each
  // other because their reasons differ.
  if (!v || std::isnan(*v)) {
    keep_refusal(ctx.app, value_field_key(ctx, row), "not a number", shown);
    return false;
  }
  if (!std::isfinite(*v)) {
    keep_refusal(ctx.app, value_field_key(ctx, row), "must be a finite number", shown);
    return false;
  }
  // The refusal goes before the comparison below: typing "2.50" over a shown "2.5" clears an old
  // note, yet gives no change and no undo step.
  drop_refusal(ctx.app, value_field_key(ctx, row));
  if (*v == c.value) return false;
  c.value = *v;
  ctx.undo_requested = true;
  return true;
}

// A row cannot erase itself while the caller is looping over the list, so it asks for that with
// Removed.
enum class RowOutcome { Unchanged, Changed, Removed };

RowOutcome show_condition_row(ParameterEditContext& ctx, TransitionCondition& c, int row) {
  ImGui::PushID(row);
  RowOutcome outcome = RowOutcome::Unchanged;
  const auto edited = [&] {
    ctx.undo_requested = true;
    outcome = RowOutcome::Changed;
  };
  if (signal_combo(ctx, c)) edited();
  // The type is read after the signal combo has run, so a choice made there decides in the same
  // frame whether the operator and value fields appear.
  if (c.type != "Always") {
    ImGui::SameLine();
    if (op_combo(c)) edited();
  }
  if (c.type == "Float") {
    ImGui::SameLine();
    // value_field requests the undo step itself, so `edited` is not needed here.
    if (value_field(ctx, c, row)) outcome = RowOutcome::Changed;
  }
  ImGui::SameLine();
  if (ImGui::Button("x")) {
    ctx.undo_requested = true;
    outcome = RowOutcome::Removed;
  }
  // The note shows while the value still formats to the text it was refused over. If "abc" was
  // refused over "1", the note goes as soon as the value reads "2".
  if (c.type == "Float") show_refusal(ctx.app, value_field_key(ctx, row), format_positional(c.value));
  ImGui::PopID();
  return outcome;
}

}  // namespace

void show_conditions_editor(ParameterEditContext& ctx) {
  std::vector<TransitionCondition> conditions = read_conditions(ctx.value.as_string());
  bool changed = false;
  std::optional<std::size_t> removed;
  for (std::size_t i = 0; i < conditions.size(); ++i) switch (show_condition_row(ctx, conditions[i], static_cast<int>(i))) {
      case RowOutcome::Unchanged: break;
      case RowOutcome::Changed: changed = true; break;
      case RowOutcome::Removed: removed = i; break;
    }
  if (removed) {
    // Erased after the loop, so the indices the rows were drawn with stay valid, and before the
    // add button, so a new condition lands at the end of the shortened list.
    conditions.erase(conditions.begin() + static_cast<std::ptrdiff_t>(*removed));
    changed = true;
  }
  // A condition tests a signal that enters the sheet; without one it would be dropped
  // by the next synchronisation, so the button waits for one and says so.
  ImGui::BeginDisabled(ctx.signals.empty());
  if (ImGui::Button("+ Add Condition")) {
    conditions.push_back(new_condition(ctx.signals));
    ctx.undo_requested = true;
    changed = true;
  }
  ImGui::EndDisabled();
  // The text is rewritten in every frame, changed or not; `commit` is what marks it as an edit.
  ctx.value = ParameterValue::string_value(write_conditions(conditions));
  ctx.commit = changed;

  space(4);
  ScopedFont small(10);
  ImGui::PushStyleColor(ImGuiCol_Text, k_summary_grey);
  // Built from the list as just edited, so the summary already matches a change made in this
  // frame.
  ImGui::TextUnformatted(condition_summary(conditions).c_str());
  if (ctx.signals.empty()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(k_no_condition_signal);
    ImGui::PopTextWrapPos();
  }
  ImGui::PopStyleColor();
}

}  // namespace qv
