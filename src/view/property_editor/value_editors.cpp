#include "view/property_editor/value_editors.h"

#include <imgui.h>

#include <string>

#include "model/parameter_edit.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/kept_text.h"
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

// The kept text under `kept`, else the value's own text.
std::string shown_text(ImGuiID kept, const std::string& value_text) {
  const std::string* k = kept_text(kept);
  return k ? *k : value_text;
}

// The number fields' common behaviour: the kept text while typing, the value's text
// once the field lets go of the keyboard, and an undo request when it takes it.
// Returns the text when the user changed it this frame.
std::optional<std::string> number_field(ParameterEditContext& ctx, const char* id, ImGuiID kept,
                                        const std::string& value_text) {
  std::string text = shown_text(kept, value_text);
  ImGui::SetNextItemWidth(k_number_field_width);
  const bool changed = input_text(id, text);
  if (changed) keep_text(kept, text);
  if (gained_focus()) ctx.undo_requested = true;
  if (!changed) return std::nullopt;
  return text;
}

// After a field let go of the keyboard, it shows the value again.
void refresh_after_focus(ImGuiID kept, const ParameterValue& value, std::string (*format)(const ParameterValue&)) {
  if (lost_focus()) keep_text(kept, format(value));
}

std::string decimal_text(const ParameterValue& v) { return v.fmt(); }
std::string hex_text(const ParameterValue& v) { return format_hex_field(v.as_int()); }

void record_click(ParameterEditContext& ctx, ParameterValue value) {
  ctx.app.push_undo_snapshot(ctx.sheet);
  ctx.value = std::move(value);
  ctx.commit = true;
}

void show_float_field(ParameterEditContext& ctx) {
  const ImGuiID kept = ImGui::GetID("float");
  if (auto text = number_field(ctx, "##float", kept, ctx.value.fmt())) {
    if (auto v = float_from_text(*text, float_limits(ctx.parameter))) ctx.value = ParameterValue::float_value(*v);
    ctx.commit = true;
  }
  refresh_after_focus(kept, ctx.value, decimal_text);
  if (ctx.parameter.unit) {
    ImGui::SameLine();
    ImGui::TextUnformatted(ctx.parameter.unit->c_str());
  }
}

void show_integer_field(ParameterEditContext& ctx) {
  const ImGuiID kept = ImGui::GetID("integer");
  if (auto text = number_field(ctx, "##integer", kept, ctx.value.fmt()))
    if (auto v = int_from_text(IntField::Integer, *text, int_limits(ctx.parameter))) {
      ctx.value = ParameterValue::int_value(*v);
      ctx.commit = true;
    }
  refresh_after_focus(kept, ctx.value, decimal_text);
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
  if (gained_focus()) ctx.undo_requested = true;
  if (changed) {
    ctx.value = ParameterValue::string_value(std::move(text));
    ctx.commit = true;
  }
}

// ---- Bitwise editor ----

struct BitwiseTexts {
  ImGuiID dec, hex;
};

// The "Dec:" or "Hex:" row: a value it accepts also rewrites the other row's text.
void show_base_row(ParameterEditContext& ctx, const BitwiseTexts& kept, bool hex) {
  ImGui::TextUnformatted(hex ? "Hex:" : "Dec:");
  ImGui::SameLine();
  const ImGuiID own = hex ? kept.hex : kept.dec;
  const ImGuiID other = hex ? kept.dec : kept.hex;
  const auto format = hex ? hex_text : decimal_text;
  if (auto text = number_field(ctx, hex ? "##hex" : "##dec", own, format(ctx.value)))
    if (auto v = int_from_text(hex ? IntField::Hex : IntField::Dec, *text, int_limits(ctx.parameter))) {
      ctx.value = ParameterValue::int_value(*v);
      ctx.commit = true;
      keep_text(other, (hex ? decimal_text : hex_text)(ctx.value));
    }
  refresh_after_focus(own, ctx.value, format);
}

void centred_label(ImDrawList* draw, ImVec2 min, ImVec2 max, float size, ImU32 colour, const std::string& text) {
  ImFont* font = gui_font(size);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
  draw->AddText(font, size, ImVec2((min.x + max.x - extent.x) / 2, (min.y + max.y - extent.y) / 2), colour,
                text.c_str());
}

// Bits `high` down to `high - 7` of `shown` as cells; a click flips that bit of the
// working copy. Returns whether a cell was clicked.
bool show_bit_row(ParameterEditContext& ctx, std::int32_t shown, int high) {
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

  bool clicked = false;
  for (int bit = high; bit > high - 8; --bit) {
    ImGui::SameLine();
    ImGui::PushID(bit);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + 14, min.y + 14);
    if (ImGui::InvisibleButton("##bit", ImVec2(14, 14))) {
      const std::int32_t flipped = with_bit_flipped(ctx.value.as_int(), bit);
      record_click(ctx, ParameterValue::int_value(flipped));
      clicked = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bit %d", bit);
    const bool set = (bits >> bit) & 1u;
    draw->AddRectFilled(min, max, set ? k_bit_set_fill : ImGui::GetColorU32(ImGuiCol_FrameBg));
    centred_label(draw, min, max, 9, set ? k_editor_white : ink, set ? "1" : "0");
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return clicked;
}

void show_bitwise_editor(ParameterEditContext& ctx) {
  const BitwiseTexts kept{ImGui::GetID("dec"), ImGui::GetID("hex")};
  show_base_row(ctx, kept, false);
  show_base_row(ctx, kept, true);
  ImGui::Dummy(ImVec2(0, 4));
  // The cells show the value as it was before this frame's clicks.
  const std::int32_t shown = ctx.value.as_int();
  bool clicked = false;
  for (int high : {31, 23, 15, 7}) clicked |= show_bit_row(ctx, shown, high);
  if (clicked) {
    keep_text(kept.hex, hex_text(ctx.value));
    keep_text(kept.dec, decimal_text(ctx.value));
  }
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
