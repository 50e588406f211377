#include "view/terminal_window.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "control/terminal_output.h"
#include "view/app.h"
#include "view/theme.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_terminal_gap = 5;  // points between the rows at the top

struct Rgb {
  unsigned char r, g, b;
};

// The default colour, then SGR 30–37 and 90–97, for light and for dark visuals.
constexpr std::array<Rgb, 17> k_light_palette = {{{46, 52, 54},    {46, 52, 54},   {204, 0, 0},     {78, 154, 6},
                                                  {196, 160, 0},   {52, 101, 164}, {117, 80, 123},  {6, 152, 154},
                                                  {46, 52, 54},    {85, 87, 83},   {239, 41, 41},   {138, 226, 52},
                                                  {252, 233, 79},  {114, 159, 207}, {173, 127, 168}, {52, 226, 226},
                                                  {0, 0, 0}}};
constexpr std::array<Rgb, 17> k_dark_palette = [] {
  std::array<Rgb, 17> p = k_light_palette;
  p[0] = p[8] = {211, 215, 207};
  p[16] = {238, 238, 236};
  return p;
}();

constexpr ImU32 to_u32(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

bool is_status_line(const TerminalLine& line) {
  return !line.spans.empty() && line.spans.front().text.starts_with('#');
}

bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

}  // namespace

ImU32 terminal_span_color(const TerminalLine& line, const TerminalSpan& span, bool dark) {
  if (is_status_line(line)) return dark ? IM_COL32(114, 159, 207, 255) : IM_COL32(32, 74, 135, 255);
  const auto& palette = dark ? k_dark_palette : k_light_palette;
  return to_u32(palette[span.color < palette.size() ? span.color : 0]);
}

void show_terminal_toolbar(TerminalState& terminal) {
  if (ImGui::Button("Clear")) clear_terminal(terminal);
  ImGui::SameLine();
  if (ImGui::Button("Copy")) ImGui::SetClipboardText(terminal_text(terminal).c_str());
}

void terminal_input_line(TerminalState& terminal) {
  ImGui::TextColored(ImColor(173, 216, 230), ">");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  input_text("##terminal_input", terminal.input);
  // The field lets go of the keyboard when Enter is pressed; it takes it back at once
  // for the next command.
  if (ImGui::IsItemDeactivated() && enter_pressed() && submit_terminal_input(terminal))
    ImGui::SetKeyboardFocusHere(-1);
}

namespace {

bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::vector<TerminalRow> terminal_line_breaks(const TerminalLine& line, std::size_t columns) {
  const std::size_t width = std::max<std::size_t>(columns, 1);
  std::vector<bool> space;  // per character
  for (const TerminalSpan& span : line.spans)
    for (char c : span.text)
      if (starts_character(c)) space.push_back(c == ' ');
  const std::size_t n = space.size();
  std::vector<TerminalRow> rows;
  std::size_t pos = 0;
  while (n - pos > width) {
    // The last space that lets the row fit; the row ends before it and the space goes.
    std::size_t at = pos + width;
    while (at > pos && !space[at]) --at;
    if (at == pos) {
      rows.push_back({pos, pos + width});  // a word longer than the row
      pos += width;
    } else {
      rows.push_back({pos, at});
      pos = at + 1;
    }
  }
  if (pos < n || rows.empty()) rows.push_back({pos, n});
  return rows;
}

std::size_t terminal_line_rows(const TerminalLine& line, std::size_t columns) {
  // Every line is counted each frame: one that fits is told without breaking it.
  std::size_t n = 0;
  for (const TerminalSpan& span : line.spans)
    for (char c : span.text) n += starts_character(c) ? 1 : 0;
  if (n <= std::max<std::size_t>(columns, 1)) return 1;
  return terminal_line_breaks(line, columns).size();
}

void show_terminal_row(const TerminalLine& line, std::size_t row, std::size_t columns, bool dark) {
  const std::vector<TerminalRow> rows = terminal_line_breaks(line, columns);
  if (row >= rows.size()) {
    ImGui::TextUnformatted("");
    return;
  }
  const std::size_t first = rows[row].first, end = rows[row].end;  // the row's characters
  std::size_t at = 0;  // characters before the span
  bool drawn = false;
  for (const TerminalSpan& span : line.spans) {
    if (at >= end) break;
    // The bytes of the span that hold the row's characters.
    std::size_t begin = span.text.size(), stop = span.text.size(), index = at;
    for (std::size_t i = 0; i < span.text.size(); ++i) {
      if (!starts_character(span.text[i])) continue;
      if (index == std::max(first, at) && begin == span.text.size()) begin = i;
      if (index == end) {
        stop = i;
        break;
      }
      ++index;
    }
    at = index;  // the span's end, or the row's when the row ends inside the span
    if (begin >= stop) continue;
    if (drawn) ImGui::SameLine(0, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, terminal_span_color(line, span, dark));
    ImGui::TextUnformatted(span.text.data() + begin, span.text.data() + stop);
    ImGui::PopStyleColor();
    drawn = true;
  }
  if (!drawn) ImGui::TextUnformatted("");
}

void show_terminal_contents(App& app) {
  TerminalState& terminal = app.terminal;
  ImGui::Dummy(ImVec2(0, k_terminal_gap));
  show_terminal_toolbar(terminal);
  if (app.program_check_receiver) {
    ImGui::SameLine();
    spinner();
    ImGui::SameLine();
    ImGui::TextDisabled("Checking toolchain\xE2\x80\xA6");
  }
  ImGui::Dummy(ImVec2(0, k_terminal_gap));
  terminal_input_line(terminal);
  ImGui::Separator();

  const bool dark = visuals_are_dark(ImGui::GetStyle());
  ImGui::BeginChild("##terminal_output", ImVec2(0, 0), false);
  ImGui::PushFont(app.fonts.monospace);
  // Lines wrap at the window's width, at spaces; a word longer than a row is split. Every
  // row is one monospace line high, so only the visible ones are laid out.
  const float advance = ImGui::CalcTextSize("M").x;
  const auto columns = static_cast<std::size_t>(
      std::max(1.0f, std::floor((ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize) / advance)));
  const bool show_current = current_line_shown(terminal);
  const std::size_t lines = terminal.lines.size() + (show_current ? 1 : 0);
  const auto line_at = [&](std::size_t i) -> const TerminalLine& {
    return i < terminal.lines.size() ? terminal.lines[i] : terminal.current_line;
  };
  std::vector<std::size_t> first_row(lines + 1, 0);  // of each line, then the total
  for (std::size_t i = 0; i < lines; ++i) first_row[i + 1] = first_row[i] + terminal_line_rows(line_at(i), columns);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(first_row.back()));
  while (clipper.Step())
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const auto r = static_cast<std::size_t>(row);
      const std::size_t line = static_cast<std::size_t>(std::upper_bound(first_row.begin(), first_row.end(), r) -
                                                        first_row.begin()) - 1;
      show_terminal_row(line_at(line), r - first_row[line], columns, dark);
    }
  ImGui::PopFont();
  // Stay at the newest line while the view is at the bottom.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

}  // namespace qv
