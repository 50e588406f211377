/*
 * Draws the contents of the question dialogs with Dear ImGui, afresh on each call, and reports the
 * answer through the caller's references. Each dialog sets the vertical item spacing to 0, stacks
 * a sign, a heading, its details, a separator and a button row with explicit gaps between them,
 * and restores the spacing at the end. A click sets a bool, which is either the caller's own or a
 * local that the dialog turns into a pending action or a close request in the same call. Between
 * calls nothing is kept here, apart from what ImGui stores by id, such as whether a section is
 * open.
 */
#include "view/dialog.h"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "view/fonts.h"
#include "view/theme.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr ImU32 k_blue = IM_COL32(0, 122, 255, 255);
constexpr ImU32 k_orange = IM_COL32(255, 159, 10, 255);
constexpr ImU32 k_red = IM_COL32(255, 69, 58, 255);
constexpr ImU32 k_green = IM_COL32(48, 209, 88, 255);
constexpr ImU32 k_amber = IM_COL32(255, 179, 0, 255);
constexpr ImU32 k_white = IM_COL32(255, 255, 255, 255);

constexpr float k_button_height = 32;
constexpr float k_button_gap = 12;
// The exact width of Secondary and Destructive buttons, and the least width of a Primary one.
constexpr float k_narrow_button_width = 110;
constexpr float k_message_wrap_width = 420;
constexpr float k_message_line_height = 18;
constexpr float k_dialog_heading_size = 16;

// ---- Layout pieces ----

// Moves the cursor so that an item `width` wide is centred in the available width.
void centre_next(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // An item wider than the available width leaves the cursor where it is, so it starts at the left
  // edge and not at a negative offset.
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
}


void coloured_text(std::string_view s, ImU32 colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  unformatted_text(s);
  ImGui::PopStyleColor();
}

// Named apart from the analysis tab's heading(const char*), which a literal would
// call instead in a build that compiles the two files as one.
void dialog_heading(std::string_view s) {
  // The font stays set until the function returns, so centred_text measures and draws in the same
  // font.
  ScopedFont font(k_dialog_heading_size, FontStyle::Strong);
  centred_text(s);
}

void sign(const char* s, float size, ImU32 colour) {
  ScopedFont font(size);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  centred_text(s);
  ImGui::PopStyleColor();
}

// Each line of `message` wrapped at `wrap_width` and centred, `line_height` apart.
void centred_message(std::string_view message, float wrap_width, float line_height) {
  ImFont* font = ImGui::GetFont();
  // CalcWordWrapPositionA wants a scale relative to the font's own size, not a size in points.
  const float scale = ImGui::GetFontSize() / font->FontSize;
  // Tops up the text height to `line_height`; taller text gets no gap and no overlap. The sum is
  // exact only while the vertical item spacing is 0, as the dialogs here set it.
  const float gap = std::max(0.0f, line_height - ImGui::GetTextLineHeight());
  const char* const end = message.data() + message.size();
  // The loop has no condition because the last line ends at `end` without a newline; the break
  // below leaves it. An empty line still passes once through the inner loop, so a blank line in
  // the message keeps its height.
  for (const char* line = message.data();; ++line) {
    const char* const line_end = std::find(line, end, '\n');
    const char* piece = line;
    do {
      const char* wrap = font->CalcWordWrapPositionA(scale, piece, line_end, wrap_width);
      // Without this step a piece that cannot be broken would leave `piece` in place and the inner
      // loop would never end.
      if (wrap == piece && wrap < line_end) ++wrap;  // a word wider than the width
      // Spaces before the break are left out of the drawn text, since they would count in its
      // width and push it off centre.
      const char* shown_end = wrap;
      while (shown_end > piece && shown_end[-1] == ' ') --shown_end;
      centred_text({piece, static_cast<std::size_t>(shown_end - piece)});
      space(gap);
      // The next piece starts after the spaces at the break, so a wrapped line has no leading
      // blanks.
      piece = wrap;
      while (piece < line_end && *piece == ' ') ++piece;
    } while (piece < line_end);
    if (line_end == end) break;
    // Now at the newline itself; the loop's increment steps past it to the next line.
    line = line_end;
  }
}

// A horizontal line in a band `spacing` high.
void separator(float spacing) {
  space(spacing / 2);
  ImGui::Separator();  // takes no height of its own here: the item spacing is 0
  space(spacing / 2);
}

// ---- Buttons ----

struct ButtonLook {
  // A fill of 0 is fully transparent, so the window shows through until the button is hovered or
  // pressed.
  ImU32 text, fill, hovered, active;
  std::optional<ImU32> outline;  // none: the toolkit's
  bool strong;
};

// Replaces the alpha and keeps red, green and blue: k_red with 30 becomes (255, 69, 58, 30).
// `alpha` must be 0 to 255 to fit its byte.
ImU32 with_alpha(ImU32 colour, int alpha) { return (colour & ~IM_COL32_A_MASK) | (ImU32(alpha) << IM_COL32_A_SHIFT); }

// Only Secondary depends on `dark`, because its ink must stand out from the window. The two
// transparent styles tint the window with their own text colour, more strongly when pressed than
// when hovered.
ButtonLook look_of(DialogButtonStyle style, bool dark) {
  switch (style) {
    case DialogButtonStyle::Primary:
      return {k_white, k_blue, IM_COL32(26, 135, 255, 255), IM_COL32(0, 104, 217, 255), std::nullopt, true};
    case DialogButtonStyle::Secondary: {
      const ImU32 ink = dark ? IM_COL32(232, 234, 237, 255) : IM_COL32(31, 31, 31, 255);
      return {ink, 0, with_alpha(ink, 20), with_alpha(ink, 40),
              dark ? IM_COL32(95, 99, 104, 255) : IM_COL32(116, 119, 117, 255), true};
    }
    case DialogButtonStyle::Destructive:
      return {k_red, 0, with_alpha(k_red, 30), with_alpha(k_red, 60), k_red, false};
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

// Only a Primary label is measured: one 100 wide gives 124, one 60 wide gives 84 and is raised to
// 110. The font must be the one show_button uses for Primary, or the label would not match the
// width worked out here.
float button_width(const DialogButton& button) {
  if (button.style != DialogButtonStyle::Primary) return k_narrow_button_width;
  ScopedFont font(k_gui_font_size, FontStyle::Strong);
  const float label = ImGui::CalcTextSize(button.label.data(), button.label.data() + button.label.size()).x;
  return std::max(label + 24, k_narrow_button_width);
}

void show_button(const DialogButton& button, float width, bool dark) {
  const ButtonLook look = look_of(button.style, dark);
  ScopedFont font(k_gui_font_size, look.strong ? FontStyle::Strong : FontStyle::Regular);
  ImGui::PushStyleColor(ImGuiCol_Text, look.text);
  ImGui::PushStyleColor(ImGuiCol_Button, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, look.hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, look.active);
  // Counts of what has been pushed, for the pops at the end: 4 colours and 1 variable, or 6 and 2
  // with an outline. Any push added here must be counted too, or ImGui's style stacks go out of
  // step.
  int colours = 4;
  int vars = 1;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
  if (look.outline) {
    ImGui::PushStyleColor(ImGuiCol_Border, *look.outline);
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
    colours += 2;
    ++vars;
  }
  // ImGui needs a terminated string, which a string_view does not promise.
  const std::string label(button.label);
  // Writes only true, and only on a click, so a flag keeps its earlier value otherwise. A null
  // `clicked` makes a button that reports nothing.
  if (ImGui::Button(label.c_str(), ImVec2(width, k_button_height)) && button.clicked) *button.clicked = true;
  ImGui::PopStyleVar(vars);
  ImGui::PopStyleColor(colours);
}

// ---- Chip mismatch ----

struct AffectedRow {
  const char* sign;
  ImU32 colour;
  std::string label;
  // Borrowed, not copied: the string must outlive the row.
  const std::string* message;
};

// Errors come before warnings, each group in the dialog's own order. The rows point at the
// dialog's messages, so use them only while the dialog is unchanged.
std::vector<AffectedRow> affected_rows(const ChipMismatchDialog& dialog, const Project& project) {
  std::vector<AffectedRow> rows;
  for (const auto& [sheet, issue] : dialog.errors)
    rows.push_back({"\u2715", k_red, affected_block_label(project, sheet, issue.block_id), &issue.message});
  for (const auto& [sheet, issue] : dialog.warnings)
    rows.push_back({"\u26A0", k_orange, affected_block_label(project, sheet, issue.block_id), &issue.message});
  return rows;
}

float text_width(std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; }

// Mirrors show_affected_row: the sign in strong text, the label and message in the surrounding
// font, and one item spacing for each of its two SameLine calls. Change both together, or the
// scroll area will not fit its rows.
float row_width(const AffectedRow& row) {
  float sign_width;
  {
    ScopedFont font(k_gui_font_size, FontStyle::Strong);
    sign_width = text_width(row.sign);
  }
  return sign_width + text_width(row.label) + text_width(*row.message) + 2 * ImGui::GetStyle().ItemSpacing.x;
}

void show_affected_row(const AffectedRow& row) {
  {
    ScopedFont font(k_gui_font_size, FontStyle::Strong);
    coloured_text(row.sign, row.colour);
  }
  ImGui::SameLine();
  unformatted_text(row.label);
  ImGui::SameLine();
  coloured_text(*row.message, row.colour);
}

// The rows in a scroll area at most 180 points high, as wide as the widest row.
void show_affected_blocks(const std::vector<AffectedRow>& rows) {
  constexpr float row_gap = 4;
  float width = 0;
  for (const AffectedRow& row : rows) width = std::max(width, row_width(row));
  // The last row has no gap after it. With text 14 high, 10 rows need 10 * 18 - 4 = 176 and fit,
  // while 11 need 194 and scroll within 180. `rows` must not be empty, as that would give a height
  // of -4.
  const float content = static_cast<float>(rows.size()) * (ImGui::GetTextLineHeight() + row_gap) - row_gap;
  const float height = std::min(content, 180.0f);
  // The vertical scroll bar takes its width from inside the area, so without this it would narrow
  // the room for the widest row.
  if (content > height) width += ImGui::GetStyle().ScrollbarSize;
  // Brings back a vertical gap inside the list, since the dialog around it has set that spacing to
  // 0. It must equal the gap counted in `content`.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, row_gap));
  if (ImGui::BeginChild("##affected_blocks", ImVec2(width, height), false))
    for (const AffectedRow& row : rows) show_affected_row(row);
  // EndChild is due whatever BeginChild returned, unlike TreePop, which is due only after an open
  // node.
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// A collapsible section whose open state is kept by `id`, whatever its title says.
bool begin_section(const std::string& title, const char* id, bool open_at_first) {
  // Applies only while ImGui has no stored state for this id; after that the user's own opening
  // and closing counts.
  ImGui::SetNextItemOpen(open_at_first, ImGuiCond_FirstUseEver);
  // The title goes through "%s" so that a percent sign in it is not read as a format. When this
  // returns true the caller must call ImGui::TreePop.
  return ImGui::TreeNodeEx(id, ImGuiTreeNodeFlags_None, "%s", title.c_str());
}

// {"A", "B"} with ", " gives "A, B"; no names give an empty string.
std::string joined(const std::vector<std::string>& names, std::string_view separator_text) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += separator_text;
    out += n;
  }
  return out;
}

}  // namespace

void centred_text(std::string_view s) {
  centre_next(ImGui::CalcTextSize(s.data(), s.data() + s.size()).x);
  unformatted_text(s);
}

void show_dialog_buttons(std::span<const DialogButton> buttons) {
  std::vector<float> widths;
  // Needs at least one button, as size() - 1 is unsigned. Three buttons 110 wide take 2 * 12 + 330
  // = 354.
  float total = k_button_gap * static_cast<float>(buttons.size() - 1);
  // emplace_back returns the stored width, so one pass both keeps the widths for drawing and adds
  // them up.
  for (const DialogButton& b : buttons) total += widths.emplace_back(button_width(b));
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  centre_next(total);
  ImGui::BeginGroup();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, k_button_gap);
    // The index keeps the ids of buttons with equal labels apart.
    ImGui::PushID(static_cast<int>(i));
    show_button(buttons[i], widths[i], dark);
    ImGui::PopID();
  }
  ImGui::EndGroup();
}

void show_confirmation_dialog(const std::optional<ConfirmationDialog>& dialog, std::optional<DialogAction>& pending,
                              bool& open) {
  // Returns before the style push, so the push and pop stay paired.
  if (!dialog) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  space(15);
  sign("\u2139", 32, k_blue);
  space(10);
  dialog_heading(dialog->title);
  space(10);
  centred_message(dialog->message, k_message_wrap_width, k_message_line_height);
  space(20);
  separator(6);
  space(10);
  bool cancel = false, confirm = false;
  const DialogButton buttons[] = {{"Cancel", &cancel, DialogButtonStyle::Secondary},
                                  {dialog->confirm_label, &confirm, DialogButtonStyle::Primary}};
  show_dialog_buttons(buttons);
  // `pending` is written only on a confirm; "Cancel" leaves whatever it held.
  if (confirm) {
    pending = dialog->action;
    open = false;
  } else if (cancel) {
    open = false;
  }
  space(10);
  ImGui::PopStyleVar();
}

void show_chip_mismatch_dialog(const std::optional<ChipMismatchDialog>& dialog, const Project& project,
                               std::optional<DialogAction>& pending, bool& close) {
  if (!dialog) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  space(12);
  sign("\u26A0", 28, k_orange);
  space(4);
  dialog_heading("Detected chip differs from project");
  space(10);
  if (begin_grid("##chips", 2, ImVec2(12, 4))) {
    // The explicit std::pair fixes the element type for the braced second entry. The pointers save
    // copying the chip names.
    for (const auto& [label, chip] : {std::pair{"Detected:", &dialog->detected_chip}, {"Project:", &dialog->project_chip}}) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      {
        ScopedFont font(k_gui_font_size, FontStyle::Strong);
        unformatted_text(label);
      }
      ImGui::TableNextColumn();
      unformatted_text(*chip);
    }
    end_grid();
  }
  space(10);

  // The title holds the chip and the count, which can change, so the section's state hangs on the
  // fixed id instead.
  if (!dialog->missing_peripherals.empty()) {
    const std::string title = "Peripherals not on " + dialog->detected_chip + " (" +
                              std::to_string(dialog->missing_peripherals.size()) + ")";
    if (begin_section(title, "##missing_peripherals", false)) {
      // A wrap position of 0 wraps at the right end of the content area.
      ImGui::PushTextWrapPos(0);
      unformatted_text(joined(dialog->missing_peripherals, ", "));
      ImGui::PopTextWrapPos();
      ImGui::TreePop();
    }
    space(6);
  }

  const std::vector<AffectedRow> rows = affected_rows(*dialog, project);
  if (!rows.empty()) {
    if (begin_section("Affected blocks (" + std::to_string(rows.size()) + ")", "##affected", true)) {
      show_affected_blocks(rows);
      ImGui::TreePop();
    }
  } else {
    coloured_text("No incompatible blocks detected. Switching is safe.", k_green);
  }
  space(6);

  if (!dialog->can_program) {
    ScopedFont font(k_gui_font_size, FontStyle::Italic);
    coloured_text("Programming is disabled until the highlighted blocks are resolved.", k_orange);
    space(6);
  }
  separator(6);
  space(8);

  bool cancel = false, confirm = false;
  const DialogButton buttons[] = {
      {"Cancel", &cancel, DialogButtonStyle::Secondary},
      {dialog->can_program ? "Update project settings and program" : "Update MCU only", &confirm,
       DialogButtonStyle::Primary}};
  show_dialog_buttons(buttons);
  if (confirm) {
    // Tests the same flag that chose the button's label, so the action matches what the user read.
    if (dialog->can_program)
      pending = DialogAction{DialogAction::UpdateSettingsAndProgram{dialog->detected_chip}};
    else
      pending = DialogAction{DialogAction::UpdateMcuOnly{dialog->detected_chip}};
    close = true;
  } else if (cancel) {
    close = true;
  }
  space(10);
  ImGui::PopStyleVar();
}

void show_probe_choice_dialog(std::optional<ProbeChoiceDialog>& dialog, std::optional<DialogAction>& pending,
                              bool& close) {
  if (!dialog) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  space(15);
  sign("\u2139", 32, k_blue);
  space(10);
  dialog_heading("Which board should this window program?");
  space(10);
  std::string message = std::to_string(dialog->rows.size()) +
                        (dialog->rows.size() == 1 ? " probe is connected." : " probes are connected.");
  if (!dialog->gone.empty()) message += " The probe chosen before, " + dialog->gone + ", is not.";
  message += " Program and Read Chip ID go to the board you choose, and this window keeps it.";
  centred_message(message, k_message_wrap_width, k_message_line_height);
  space(14);
  // Stays false when each row is held, and also when there are no rows.
  bool any_free = false;
  for (std::size_t i = 0; i < dialog->rows.size(); ++i) {
    const ProbeChoiceDialog::Row& row = dialog->rows[i];
    const bool held = !row.held_by.empty();
    any_free = any_free || !held;
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginDisabled(held);
    const std::string label = probe_name(row.probe) + "   " + (row.chip.empty() ? "chip not read yet" : row.chip);
    // A held row is never drawn as marked, even if `selected` still points at it; the index itself
    // changes only on a click.
    if (ImGui::RadioButton(label.c_str(), dialog->selected == i && !held)) dialog->selected = i;
    ImGui::EndDisabled();
    if (held) {
      // A radio button's circle is one frame height wide with the inner spacing after it, so this
      // indent lines the note up with the label. Unindent must take the same amount.
      ImGui::Indent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + k_message_wrap_width - 40);
      coloured_text(row.held_by, k_orange);
      ImGui::PopTextWrapPos();
      ImGui::Unindent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    }
    space(6);
    ImGui::PopID();
  }
  if (!any_free) {
    ScopedFont font(k_gui_font_size, FontStyle::Italic);
    coloured_text("Every board is held by another window: let one go there, then press Program again.", k_orange);
    space(6);
  }
  space(10);
  separator(6);
  space(10);
  bool cancel = false, confirm = false;
  const DialogButton buttons[] = {{"Cancel", &cancel, DialogButtonStyle::Secondary},
                                  {"Program this board", &confirm, DialogButtonStyle::Primary}};
  // With no free probe only the first entry, "Cancel", is shown, so "Cancel" must stay first in
  // the array.
  show_dialog_buttons(any_free ? std::span<const DialogButton>(buttons) : std::span<const DialogButton>(buttons, 1));
  // Checked again on each call, as `selected` may lie past the last row or name a probe that is
  // held. A confirm without a valid choice does nothing and leaves the dialog open.
  const bool chosen = dialog->selected < dialog->rows.size() && dialog->rows[dialog->selected].held_by.empty();
  if (confirm && chosen) {
    pending = DialogAction{DialogAction::UseProbe{dialog->rows[dialog->selected].probe}};
    close = true;
  } else if (cancel) {
    close = true;
  }
  space(10);
  ImGui::PopStyleVar();
}

void show_unsaved_changes_dialog(std::string_view message, bool& save, bool& answered, bool& dont_save) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  space(15);
  sign("\u26A0", 32, k_amber);
  space(10);
  dialog_heading("Unsaved Changes");
  space(10);
  {
    const bool dark = visuals_are_dark(ImGui::GetStyle());
    ImGui::PushStyleColor(ImGuiCol_Text, dark ? IM_COL32(200, 200, 200, 255) : IM_COL32(80, 80, 80, 255));
    centred_message(message, k_message_wrap_width, k_message_line_height);
    ImGui::PopStyleColor();
  }
  space(20);
  separator(6);
  space(10);
  bool cancel = false;
  const DialogButton buttons[] = {{"Cancel", &cancel, DialogButtonStyle::Secondary},
                                  {"Don't Save", &dont_save, DialogButtonStyle::Destructive},
                                  {"Save", &save, DialogButtonStyle::Primary}};
  show_dialog_buttons(buttons);
  // The buttons write straight into the caller's flags and never clear them, so `save` and
  // `dont_save` must come in false, or this reports an answer without a click.
  if (cancel || dont_save || save) answered = true;
  space(10);
  ImGui::PopStyleVar();
}

void show_changed_file_dialog(std::string_view path, bool& cancel, bool& overwrite, bool& save_as) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  space(15);
  sign("\u26A0", 32, k_amber);
  space(10);
  dialog_heading("File Changed on Disk");
  space(10);
  {
    const bool dark = visuals_are_dark(ImGui::GetStyle());
    ImGui::PushStyleColor(ImGuiCol_Text, dark ? IM_COL32(200, 200, 200, 255) : IM_COL32(80, 80, 80, 255));
    // The path gets a line of its own, as centred_message splits at newlines. The joined string is
    // a temporary that lives until the call returns, long enough for the view taken of it.
    centred_message(std::string(path) +
                        "\nchanged on disk since this window opened or saved it.\n"
                        "Write the project in this window over it, save the project under another name, "
                        "or keep both as they are?",
                    k_message_wrap_width, k_message_line_height);
    ImGui::PopStyleColor();
  }
  space(20);
  separator(6);
  space(10);
  const DialogButton buttons[] = {{"Cancel", &cancel, DialogButtonStyle::Secondary},
                                  {"Overwrite", &overwrite, DialogButtonStyle::Destructive},
                                  {"Save As\u2026", &save_as, DialogButtonStyle::Primary}};
  show_dialog_buttons(buttons);
  space(10);
  ImGui::PopStyleVar();
}

std::string affected_block_label(const Project& project, SheetId sheet_id, ObjectId block_id) {
  const Sheet* sheet = project.sheets.find(sheet_id);
  if (!sheet) return "? / <unknown>:";
  // A linear search by id; a missing block on a sheet named Main gives "Main / <unknown>:".
  const auto it = std::find_if(sheet->blocks.begin(), sheet->blocks.end(),
                               [&](const Block& b) { return b.id == block_id; });
  return sheet->sheet_name + " / " + (it == sheet->blocks.end() ? "<unknown>" : it->block_type_id) + ":";
}

}  // namespace qv
