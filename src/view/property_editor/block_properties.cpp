/*
 * Draws one block's name, type and parameter rows each frame and writes edits straight into the
 * sheet. show_block_properties builds a Frame, which every row function shares: rows read the
 * block and the prepared model, then report through `changed`, `pending` and `rows_right`. In the
 * paths visible here a snapshot is pushed before the block is written, so undo gets the old state.
 * Writes to other parameters wait in `pending` until all groups are drawn. The window's width is
 * fitted last, from what the rows measured.
 */
#include "view/property_editor/block_properties.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "model/block_properties.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/kept_text.h"
#include "view/property_editor/chip_selection.h"
#include "view/property_editor/documentation.h"
#include "view/property_editor/value_editors.h"
#include "view/widgets.h"

namespace qv {

namespace {

const ImVec4 k_description_grey(160 / 255.0f, 160 / 255.0f, 160 / 255.0f, 1);
const ImVec2 k_grid_spacing{20, 8};
constexpr float k_label_column_max = 300;
constexpr float k_value_item_width = 140;  // lists and text fields; number fields keep their own
constexpr float k_window_min_width = 300;
constexpr const char* k_warning_sign = "\u26A0";

// One frame of the body: the context, the frame's working data and what the rows
// queue and report.
struct Frame {
  BlockPropertiesContext& ctx;
  BlockPropertiesModel model;
  ParameterWrites pending;
  bool changed = false;
  float rows_right = 0;  // screen x of the widest value cell's right edge


  // Looked up anew on each call, so no reference into the sheet is held between writes; at()
  // throws if the index no longer fits the sheet.
  Block& block() { return ctx.sheet.blocks.at(ctx.block_index); }
  App& app() { return ctx.app; }
};

// The field edits a copy, so the block still has its old name when the snapshot is pushed; only
// then is the new text stored. Settling the name waits until the field loses focus, so a
// half-typed name is left alone. `f.changed` stays untouched, because it reports parameter values
// only.
void show_name_row(Frame& f) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Name:");
  ImGui::SameLine();
  std::string name = f.block().display_name;
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool changed = input_text("##block_name", name);
  if (first_change_of_edit(changed)) f.app().push_undo_snapshot(f.ctx.sheet);
  if (edit_given_up()) give_up_edit_step(f.app().undo_history.state());
  if (changed) f.block().display_name = name;
  if (lost_focus()) settle_block_name(f.block(), f.ctx.type.name);
}

void show_type_row(Frame& f) {
  ImGui::TextUnformatted("Type:");
  ImGui::SameLine();
  {
    // The inner block ends the strong font before the badge is drawn.
    ScopedFont strong(k_gui_font_size, FontStyle::Strong);
    ImGui::TextUnformatted(f.ctx.type_label.c_str());
  }
  if (f.ctx.type.experimental) {
    ImGui::SameLine();
    experimental_badge();
  }
  if (f.ctx.type.description) {
    ScopedFont small(11);
    ImGui::PushStyleColor(ImGuiCol_Text, k_description_grey);
    // The text goes through "%s" so that a percent sign in a description is not read as a format.
    ImGui::TextWrapped("%s", f.ctx.type.description->c_str());
    ImGui::PopStyleColor();
  }
}

// A list of values as a combo under the row's id; a click records a snapshot, writes
// the value and queues its preset's overrides.
void show_option_combo(Frame& f, const Parameter& p, const std::vector<ParameterValue>& options,
                       const std::string& current) {
  if (!ImGui::BeginCombo("##options", current.c_str())) return;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string text = options[i].fmt();
    // The index serves as the id, so two options with the same text stay separate items.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(text.c_str(), text == current)) {
      f.app().push_undo_snapshot(f.ctx.sheet);
      f.block().parameter_values.insert_or_assign(p.name, options[i]);
      // Overrides are queued, not written, since the rows of this frame are still being drawn;
      // they reach the block in show_block_properties.
      for (auto& write : preset_values_on_pick(p, options[i])) f.pending.push_back(std::move(write));
      f.changed = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void show_pin_combo(Frame& f, const Parameter& p, const std::vector<std::string>& pins, const std::string& current) {
  if (!ImGui::BeginCombo("##pins", current.c_str())) return;
  for (const std::string& pin : pins)
    if (ImGui::Selectable(pin.c_str(), pin == current)) {
      f.app().push_undo_snapshot(f.ctx.sheet);
      f.block().parameter_values.insert_or_assign(p.name, ParameterValue::string_value(pin));
      f.changed = true;
    }
  ImGui::EndCombo();
}

// The value editor of a row and the host's part after it; the row's message when the
// write was refused.
std::optional<std::string> show_value_editor(Frame& f, const Parameter& p, const ParameterValue& current,
                                             bool editable) {
  // The editor works on this copy. The block gets it only on a commit and through write_row_value,
  // which may refuse it and give the message to show.
  ParameterValue working = current;
  ParameterEditContext edit{editable, working, p, f.block().id, f.ctx.type.name, f.app(), f.ctx.sheet,
                            f.ctx.block_index};
  edit.signals = f.model.signals;
  edit.subsystem_sheet_names = f.ctx.subsystem_sheet_names;
  show_parameter_value_editor(edit);
  f.changed |= edit.block_changed;
  // Has to come before write_row_value, or the snapshot would already hold the new value.
  if (edit.undo_requested) f.app().push_undo_snapshot(f.ctx.sheet);
  if (!edit.commit) return std::nullopt;
  const RowWrite write = write_row_value(f.ctx.sheet, f.ctx.block_index, p, std::move(working), f.pending);
  f.changed |= write.written;
  if (write.ports_dirty) f.app().ports_dirty = true;
  return write.message;
}

// The pin, chip and option lists.
void show_list_editor(Frame& f, const Parameter& p, const RowEditor& editor, std::string current_text, bool editable) {
  switch (editor.kind) {
    case RowEditorKind::PinList:
      // This check needs no click, so it also runs for a row that is disabled. `current_text` is
      // updated too, so the combo shows "None" in this same frame.
      if (pin_needs_reset(f.model, current_text, editor.pins)) {
        f.app().push_undo_snapshot(f.ctx.sheet);  // undoable, and the project counts as changed
        f.block().parameter_values.insert_or_assign(p.name, ParameterValue::string_value("None"));
        f.changed = true;
        current_text = "None";
      }
      show_pin_combo(f, p, editor.pins, current_text);
      return;
    case RowEditorKind::Family:
    case RowEditorKind::Package: {
      const auto part = editor.kind == RowEditorKind::Family ? show_family_combo(f.block(), f.app().hardware, editable)
                                                             : show_package_combo(f.block(), f.app().hardware, editable);
      if (part) {
        apply_chip_choice(f.app(), f.ctx.sheet, f.ctx.block_index, *part);
        f.changed = true;
      }
      return;
    }
    case RowEditorKind::OptionList: show_option_combo(f, p, editor.options, current_text); return;
    // Not reached from show_parameter_row, which sends this kind to show_value_editor.
    case RowEditorKind::ValueEditor: return;
  }
}

// The value cell of one row.
void show_parameter_row(Frame& f, const Parameter& p, std::optional<std::string> message) {
  const ParameterValue current = row_value(f.block(), p);
  const std::string current_text = current.fmt();
  const bool editable = row_editable(f.model, p);
  const RowEditor editor = choose_row_editor(f.model, f.block(), p, f.app().hardware);
  ImGui::PushID(p.name.c_str());
  if (editor.kind == RowEditorKind::ValueEditor) {
    // A write refused in this frame replaces the message that the model had for the row.
    if (auto refused = show_value_editor(f, p, current, editable)) message = std::move(refused);
  } else {
    // The list editors are disabled from here, while a value editor is told `editable` and handles
    // it itself.
    ImGui::BeginDisabled(!editable);
    show_list_editor(f, p, editor, current_text, editable);
    ImGui::EndDisabled();
  }
  ImGui::PopID();
  if (message) editor_message(*message);
}

void show_parameter_label(const Parameter& p, bool has_message) {
  const std::string& label = p.display_name ? *p.display_name : p.name;
  ImGui::AlignTextToFramePadding();
  ImGui::BeginDisabled(p.read_only);
  ImGui::TextUnformatted(label.c_str());
  ImGui::EndDisabled();
  if (p.description && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.description->c_str());
  if (has_message) {
    ImGui::SameLine();
    ImGui::TextColored(k_editor_message_red, "%s", k_warning_sign);
  }
}

// Must add up the same parts as show_parameter_label draws: a 120 point label with 8 points of
// spacing and a 12 point sign needs 140.
float label_width(const Parameter& p, bool has_message) {
  float width = ImGui::CalcTextSize((p.display_name ? *p.display_name : p.name).c_str()).x;
  if (has_message) width += ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(k_warning_sign).x;
  return width;
}

void show_parameter_grid(Frame& f, const ParameterGroup& group) {
  struct Row {
    const Parameter* parameter;
    std::optional<std::string> message;
  };
  // Rows are collected before the table starts, because the label column's width must be known at
  // its setup. A group without visible rows draws no table.
  std::vector<Row> rows;
  float width = parameter_label_min_width(f.ctx.type.name);
  for (const Parameter* p : group.parameters)
    if (row_visible(f.model, f.block(), f.ctx.type.name, *p)) {
      Row& row = rows.emplace_back(Row{p, row_message(f.model, p->name)});
      width = std::max(width, label_width(*p, row.message.has_value()));
    }
  if (rows.empty()) return;
  const std::string id = std::to_string(f.block().id.value) + "/" + group.name;
  // The block's id keeps the state of a field from passing to the same parameter of another block
  // when the selection changes.
  ImGui::PushID(std::to_string(f.block().id.value).c_str());  // the rows' combos and fields
  if (!begin_grid(id.c_str(), 2, k_grid_spacing, true)) {
    ImGui::PopID();
    return;
  }
  // A widest label of 340 points still gets a column of 300.
  ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, std::min(width, k_label_column_max));
  ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch);
  for (Row& row : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Reads the message before it is moved into show_parameter_row below.
    show_parameter_label(*row.parameter, row.message.has_value());
    ImGui::TableNextColumn();
    // The group makes the whole cell one item, so GetItemRectMax covers the editor and any message
    // under it, not just the last widget.
    ImGui::BeginGroup();
    ImGui::PushItemWidth(k_value_item_width);
    show_parameter_row(f, *row.parameter, std::move(row.message));
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    f.rows_right = std::max(f.rows_right, ImGui::GetItemRectMax().x);
  }
  end_grid();
  ImGui::PopID();
}

// The window takes the width its widest row took in this frame, from the next frame on,
// as a window sized by its content would, and 300 points at least.
void fit_window_width(float body_width) {
  // No row was measured, as when all groups are closed, so the window keeps its width.
  if (body_width <= 0) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  // A body of 400 points with padding 8 and a scrollbar of 14 asks for 400 + 16 + 14 = 430.
  const float wanted = body_width + 2 * style.WindowPadding.x + style.ScrollbarSize;
  if (std::abs(wanted - ImGui::GetWindowWidth()) < 0.5f) return;
  ImGui::SetWindowSize(ImVec2(std::max(wanted, k_window_min_width), ImGui::GetWindowHeight()));
}

}  // namespace

void show_block_properties(BlockPropertiesContext& ctx) {
  const float left = ImGui::GetCursorScreenPos().x;
  if (!ImGui::BeginChild("block_properties")) {
    // ImGui requires EndChild even when BeginChild returns false.
    ImGui::EndChild();
    return;
  }
  Frame f{ctx, prepare_block_properties(ctx.app.project, ctx.sheet, ctx.block_index, ctx.type,
                                        ctx.app.block_registry, ctx.app.hardware),
          {}, false};
  show_name_row(f);
  show_type_row(f);
  ImGui::Separator();
  // Rows of a closed group are not run at all: they add nothing to the width, and a pin there is
  // not reset until the group is opened.
  for (const ParameterGroup& group : f.model.groups)
    if (ImGui::CollapsingHeader(group.name.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) show_parameter_grid(f, group);
  // Runs after the last row, so rows show queued values from the next frame on.
  f.changed |= apply_pending_writes(f.block(), f.pending);
  if (const auto& doc = ctx.type.documentation; doc && has_documentation(*doc)) {
    ImGui::Separator();
    if (ImGui::CollapsingHeader("Details"))
      show_documentation_panel(ctx.app.textures, *doc, ctx.app.show_add_block, ctx.app.block_search_text);
  }
  ImGui::EndChild();
  // Called after EndChild so that it measures and resizes the window itself, not the child.
  fit_window_width(f.rows_right - left);
  // Only ever set here, never cleared; the caller has to reset it.
  if (f.changed) ctx.parameters_changed = true;
}

}  // namespace qv
