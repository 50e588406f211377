#include "view/property_editor/value_editors.h"

#include <imgui.h>

#include <string>

#include "model/parameter_edit.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/kept_text.h"
#include "view/property_editor/field_refusal.h"
#include "view/property_editor/mode_selector.h"
#include "view/property_editor/transition.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_number_field_width = 120;
constexpr ImU32 k_bit_set_fill = IM_COL32(80, 140, 220, 255);
constexpr ImU32 k_editor_white = IM_COL32(255, 255, 255, 255);

// The row's id scope: the ids of its fields and kept texts derive from the row's GUI
// id, the block id and the parameter name.
class RowScope {
 public:
  explicit RowScope(const ParameterEditContext& ctx) {
    const std::string key = std::to_string(ctx.block_id.value) + "/" + ctx.parameter.name;
    ImGui::PushID(key.c_str());
  }
  ~RowScope() { ImGui::PopID(); }
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;
};

// The key of the row's field `id` in the refusal store.
std::string field_key(const ParameterEditContext& ctx, const char* id) {
  return parameter_field_key(ctx.block_id, ctx.parameter.name, id);
}

// The number fields' common behaviour: the typed text while the field holds the
// keyboard, the value's text otherwise. The whole text is taken once, when the user is
// done with the field (Enter, Tab, a click elsewhere): `take` turns it into the value to
// store, or refuses it with the reason. A refused text leaves the value the field had
// when the edit began, and the reason shows under the field until the value changes
// or a text is taken. Only a text that changes the value asks for an undo step and a
// write, so a click into the field and out again changes nothing.
template <class Take>
void number_field(ParameterEditContext& ctx, const char* id, const std::string& value_text, Take take) {
  ImGui::SetNextItemWidth(k_number_field_width);
  const std::optional<std::string> typed = done_text_field(id, ImGui::GetID(id), value_text);
  if (!typed || *typed == value_text) return;
  Result<ParameterValue> value = take(*typed);
  if (!value) {
    keep_refusal(ctx.app, field_key(ctx, id), value.error(), value_text, ctx.parameter.unit.value_or(""));
    return;
  }
  drop_refusal(ctx.app, field_key(ctx, id));
  if (value->fmt() == ctx.value.fmt()) return;  // the same value in other words ("0.010" for 0.01)
  ctx.value = std::move(*value);
  ctx.commit = true;
  ctx.undo_requested = true;
}

// Under the field `id` (after what shares its line): the note of its last refusal while
// the value it kept, now shown as `value_text`, stays.
void show_refusal_note(const ParameterEditContext& ctx, const char* id, const std::string& value_text) {
  show_refusal(ctx.app, field_key(ctx, id), value_text);
}

std::string decimal_text(const ParameterValue& v) { return v.fmt(); }
std::string hex_text(const ParameterValue& v) { return format_hex_field(v.as_int()); }
std::string float_text(const ParameterValue& v) { return float_field_text(v.as_float()); }

void record_click(ParameterEditContext& ctx, ParameterValue value) {
  ctx.app.push_undo_snapshot(ctx.sheet);
  ctx.value = std::move(value);
  ctx.commit = true;
}

void show_float_field(ParameterEditContext& ctx) {
  const FloatLimits limits = float_limits(ctx.parameter);
  const std::string unit = ctx.parameter.unit.value_or("");
  number_field(ctx, "##float", float_text(ctx.value), [&](const std::string& text) -> Result<ParameterValue> {
    Result<float> v = float_from_text(text, limits, unit);
    if (!v) return v.failure();
    return ParameterValue::float_value(*v);
  });
  if (ctx.parameter.unit) {
    ImGui::SameLine();
    ImGui::TextUnformatted(ctx.parameter.unit->c_str());
  }
  show_refusal_note(ctx, "##float", float_text(ctx.value));
}

// Takes what `field` accepts within the parameter's limits.
auto int_taker(const ParameterEditContext& ctx, IntField field) {
  return [limits = int_limits(ctx.parameter), unit = ctx.parameter.unit.value_or(""),
          field](const std::string& text) -> Result<ParameterValue> {
    Result<std::int32_t> v = int_from_text(field, text, limits, unit);
    if (!v) return v.failure();
    return ParameterValue::int_value(*v);
  };
}

void show_integer_field(ParameterEditContext& ctx) {
  number_field(ctx, "##integer", decimal_text(ctx.value), int_taker(ctx, IntField::Integer));
  show_refusal_note(ctx, "##integer", decimal_text(ctx.value));
}

void show_stepper(ParameterEditContext& ctx) {
  const IntLimits limits = int_limits(ctx.parameter);
  const std::int32_t value = ctx.value.as_int();
  std::optional<std::int32_t> next;
  if (ImGui::Button("\u2212")) next = stepped(value, false, limits);
  ImGui::SameLine();
  ImGui::TextUnformatted(ctx.value.fmt().c_str());
  ImGui::SameLine();
  if (ImGui::Button("+")) next = stepped(value, true, limits);
  if (next) record_click(ctx, ParameterValue::int_value(*next));
}

void show_int_checkbox(ParameterEditContext& ctx) {
  bool ticked = ctx.value.as_int() != 0;
  if (ImGui::Checkbox("##checkbox", &ticked)) record_click(ctx, ParameterValue::int_value(ticked ? 1 : 0));
}

void show_bool_checkbox(ParameterEditContext& ctx) {
  bool ticked = ctx.value.as_bool();
  if (ImGui::Checkbox("##checkbox", &ticked)) record_click(ctx, ParameterValue::bool_value(ticked));
}

void show_text_field(ParameterEditContext& ctx) {
  std::string text = ctx.value.as_string();
  const bool changed = input_text("##text", text);
  if (first_change_of_edit(changed)) ctx.undo_requested = true;
  if (edit_given_up()) give_up_edit_step(ctx.app.undo_history.state());
  if (changed) {
    ctx.value = ParameterValue::string_value(std::move(text));
    ctx.commit = true;
  }
}

// ---- Bitwise editor ----

// The "Dec:" or "Hex:" row; out of focus each shows the value, so a value one row
// takes shows in the other at once.
void show_base_row(ParameterEditContext& ctx, bool hex) {
  ImGui::TextUnformatted(hex ? "Hex:" : "Dec:");
  ImGui::SameLine();
  const char* id = hex ? "##hex" : "##dec";
  const auto format = hex ? hex_text : decimal_text;
  number_field(ctx, id, format(ctx.value), int_taker(ctx, hex ? IntField::Hex : IntField::Dec));
  show_refusal_note(ctx, id, format(ctx.value));
}

void centred_label(ImDrawList* draw, ImVec2 min, ImVec2 max, float size, ImU32 colour, const std::string& text) {
  ImFont* font = gui_font(size);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
  draw->AddText(font, size, ImVec2((min.x + max.x - extent.x) / 2, (min.y + max.y - extent.y) / 2), colour,
                text.c_str());
}

// Bits `high` down to `high - 7` of `shown` as cells; a click flips that bit of the
// working copy.
void show_bit_row(ParameterEditContext& ctx, std::int32_t shown, int high) {
  const auto bits = static_cast<std::uint32_t>(shown);
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, ImGui::GetStyle().ItemSpacing.y));

  const ImVec2 label_pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(36, 14));
  {
    const std::string range = std::to_string(high) + ":" + std::to_string(high - 7);
    ImFont* font = gui_font(10);
    const ImVec2 extent = font->CalcTextSizeA(10, FLT_MAX, 0, range.c_str());
    draw->AddText(font, 10, ImVec2(label_pos.x + 36 - 2 - extent.x, label_pos.y + (14 - extent.y) / 2), ink,
                  range.c_str());
  }

  for (int bit = high; bit > high - 8; --bit) {
    ImGui::SameLine();
    ImGui::PushID(bit);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + 14, min.y + 14);
    if (ImGui::InvisibleButton("##bit", ImVec2(14, 14))) {
      const std::int32_t flipped = with_bit_flipped(ctx.value.as_int(), bit);
      record_click(ctx, ParameterValue::int_value(flipped));
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bit %d", bit);
    const bool set = (bits >> bit) & 1u;
    draw->AddRectFilled(min, max, set ? k_bit_set_fill : ImGui::GetColorU32(ImGuiCol_FrameBg));
    centred_label(draw, min, max, 9, set ? k_editor_white : ink, set ? "1" : "0");
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void show_bitwise_editor(ParameterEditContext& ctx) {
  show_base_row(ctx, false);
  show_base_row(ctx, true);
  ImGui::Dummy(ImVec2(0, 4));
  // The cells show the value as it was before this frame's clicks.
  const std::int32_t shown = ctx.value.as_int();
  for (int high : {31, 23, 15, 7}) show_bit_row(ctx, shown, high);
}

void show_int_editor(ParameterEditContext& ctx) {
  const bool constant_integer = ctx.block_type == "ConstantInteger";
  const std::string_view key = ctx.parameter.editor ? std::string_view(*ctx.parameter.editor)
                                                    : (constant_integer ? "bitwise" : "text");
  if (key == "stepper")
    show_stepper(ctx);
  else if (key == "checkbox")
    show_int_checkbox(ctx);
  else if (key == "bitwise" || constant_integer)
    show_bitwise_editor(ctx);
  else
    show_integer_field(ctx);
}

}  // namespace

void show_parameter_value_editor(ParameterEditContext& ctx) {
  RowScope scope(ctx);
  if (!ctx.editable) ImGui::BeginDisabled();
  switch (ctx.value.kind()) {
    case ParameterValue::Kind::Float: show_float_field(ctx); break;
    case ParameterValue::Kind::Int: show_int_editor(ctx); break;
    case ParameterValue::Kind::Bool: show_bool_checkbox(ctx); break;
    case ParameterValue::Kind::String:
      if (ctx.block_type == "Transition" && ctx.parameter.name == "conditions")
        show_conditions_editor(ctx);
      else if (ctx.block_type == "ModeSelector" && ctx.parameter.name == "subsystem_sheets")
        show_mode_sheet_editor(ctx);
      else
        show_text_field(ctx);
      break;
    case ParameterValue::Kind::Q31: ImGui::TextUnformatted(ctx.value.fmt().c_str()); break;
  }
  if (!ctx.editable) ImGui::EndDisabled();
}

void apply_parameter_edit(ParameterEditContext& ctx) {
  if (ctx.undo_requested) ctx.app.push_undo_snapshot(ctx.sheet);
  if (ctx.commit) ctx.sheet.blocks.at(ctx.block_index).parameter_values.insert_or_assign(ctx.parameter.name, ctx.value);
}

}  // namespace qv
