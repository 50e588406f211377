/*
 * Turns a map of named timing figures into labelled, coloured text rows and draws them with ImGui.
 * The roles that bus_instance_roles gathers from a sheet's blocks reach timing_rows as a map,
 * where they choose the wording of the stall rows. show_timing_note opens the grid and
 * show_timing_table fills it, building the rows afresh at each call. The target controls stand
 * apart from this: they queue hardware actions on the UI state and write the selected plot group
 * straight into it.
 */
#include "view/timing_table.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "base/number_format.h"
#include "view/widgets.h"

namespace qv {

namespace {

// An empty result marks a type that takes no part in bus roles, and bus_instance_roles then skips
// the block.
std::optional<BusRole> default_role(std::string_view type) {
  if (type == "SPITransfer" || type == "QSPIFlashWrite" || type == "I2CWriteRegister") return BusRole::Write;
  if (type == "QSPIFlashRead" || type == "I2CReadRegister") return BusRole::Read;
  return std::nullopt;
}

// Only the bytes a to z change, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Keeps a missing figure apart from a reported zero: the first gives no row, the second does.
std::optional<double> value_of(const TimingValues& values, const std::string& name) {
  const auto it = values.find(name);
  return it == values.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

BusRoles bus_instance_roles(std::span<const Block> blocks, const BlockRegistry& catalogue) {
  BusRoles roles;
  for (const Block& block : blocks) {
    const BlockType* type = catalogue.block_type_at(block.block_type_index);
    if (!type) continue;
    std::optional<BusRole> role = default_role(type->name);
    if (!role) continue;
    // Only these exact spellings override the default; any other "io_role" text leaves the role of
    // the block type.
    if (const std::string* io = block.string_parameter("io_role")) {
      if (*io == "Output") role = BusRole::Write;
      else if (*io == "Input") role = BusRole::Read;
    }
    std::string key;
    // Lower-casing merges spellings such as "SPI1" and "spi1" into one entry.
    if (const std::string* instance = block.string_parameter("instance")) key = to_lower_ascii(*instance);
    else if (type->name.starts_with("QSPI")) key = "qspi";
    else continue;
    // The first block sets the role and a differing one turns it into Both. Both then stays: after
    // Write and Read, another Write differs from Both and stores Both again.
    const auto [it, added] = roles.try_emplace(key, *role);
    if (!added && it->second != *role) it->second = BusRole::Both;
  }
  return roles;
}

// A sample period of 0.0001 gives 100. The floor of 1 keeps a zero or negative period from
// becoming a zero or negative divisor in the load calculation.
double control_period_us(double sample_period) { return std::max(sample_period * 1'000'000, 1.0); }

std::vector<TimingRow> timing_rows(const TimingValues& values, double period_us, const BusRoles& roles) {
  std::vector<TimingRow> rows;
  if (const std::optional<double> exec = value_of(values, "exec_us")) {
    const std::string e = format_positional(*exec);
    const double load = *exec / period_us * 100;
    // The load is compared before it is rounded for display, highest limit first. An execution
    // time of 40 µs in a period of 50 µs gives 80 %, hence Orange.
    const TimingInk ink = load >= 90 ? TimingInk::Red : load >= 70 ? TimingInk::Orange : TimingInk::Green;
    rows.push_back({"Max exec (WCET)", e + " µs"});
    rows.push_back({"CPU utilization", format_fixed(load, 1) + " %", ink});
    rows.push_back({"End-to-end latency", "≈ " + e + " µs"});
  }
  if (const std::optional<double> jitter = value_of(values, "jitter_us"))
    rows.push_back({"Jitter", format_positional(*jitter) + " µs"});
  if (const std::optional<double> overruns = value_of(values, "overruns")) {
    if (*overruns > 0) rows.push_back({"Overruns", format_positional(*overruns) + "  ⚠", TimingInk::Red});
    else rows.push_back({"Overruns", "0"});
  }
  // This pass visits every figure, so those already shown above, such as "exec_us", must fall
  // through to the continue.
  for (const auto& [name, value] : values) {
    std::string_view instance = name, unit;
    if (instance.ends_with("_stall_us")) {
      // 9 is the length of "_stall_us", as 6 below is that of "_stall"; "spi1_stall_us" leaves
      // "spi1".
      instance.remove_suffix(9);
      unit = "µs";
    } else if (instance.ends_with("_stall")) {
      instance.remove_suffix(6);
      unit = "cyc";
    } else {
      continue;
    }
    // The map's default ordering takes only std::string keys, hence the copy. The match is exact
    // against lower-case keys, and an instance without an entry gets the plain " stall" label.
    const auto role = roles.find(std::string(instance));
    const BusRole r = role == roles.end() ? BusRole::Both : role->second;
    const char* suffix = r == BusRole::Write ? " stall (actuator delay)"
                         : r == BusRole::Read ? " stall (sensor staleness)"
                                              : " stall";
    rows.push_back({ascii_upper(instance) + suffix, format_positional(value) + " " + std::string(unit)});
  }
  return rows;
}

// Needs an open grid, which show_timing_note provides.
void show_timing_table(const TimingValues& values, double period_us, const BusRoles& roles) {
  for (const TimingRow& row : timing_rows(values, period_us, roles)) {
    grid_row(row.label.c_str());
    switch (row.ink) {
      case TimingInk::Plain: ImGui::TextUnformatted(row.value.c_str()); break;
      // The text goes through "%s" because the load row contains a percent sign, which ImGui would
      // otherwise read as a format.
      case TimingInk::Green: ImGui::TextColored(ImVec4(44 / 255.f, 160 / 255.f, 44 / 255.f, 1), "%s", row.value.c_str()); break;
      case TimingInk::Orange: ImGui::TextColored(ImVec4(1, 127 / 255.f, 14 / 255.f, 1), "%s", row.value.c_str()); break;
      case TimingInk::Red: ImGui::TextColored(ImVec4(214 / 255.f, 39 / 255.f, 40 / 255.f, 1), "%s", row.value.c_str()); break;
    }
  }
}

void show_timing_note(const TimingValues& values, double period_us, const BusRoles& roles) {
  // The grid is closed only when it was opened; the note below is drawn either way.
  if (begin_grid("timing_grid", 2, ImVec2(16, 4))) {
    show_timing_table(values, period_us, roles);
    end_grid();
  }
  ImGui::TextDisabled("Exec/overruns reported one cycle late. Latency is structural (single-rate loop).");
}

void show_target_controls(UiState& app, TextureCache& textures, std::span<const std::uint64_t> groups) {
  const bool board_controls = app.hardware_sender.has_value();
  if (board_controls) {
    if (icon_button(textures, Icon::Stop, false, 30, 30)) app.push_action({HardwareAction{HardwareAction::EmergencyStop{}}});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("E-STOP (Halt Target)");
    ImGui::SameLine();
    if (icon_button(textures, Icon::Restart, false, 30, 30)) app.push_action({HardwareAction{HardwareAction::Restart{}}});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Restart Target");
    // Keeps the selector on the buttons' line. With fewer than two groups nothing follows, and the
    // spacing and separator must start on a new line.
    if (groups.size() >= 2) ImGui::SameLine();
  }
  if (groups.size() >= 2) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Plot:");
    ImGui::SameLine();
    const std::string current = "Plot " + std::to_string(app.selected_plot_group);
    ImGui::SetNextItemWidth(90);
    // EndCombo may be called only when BeginCombo returned true.
    if (ImGui::BeginCombo("##plot_group", current.c_str())) {
      for (std::uint64_t g : groups) {
        const std::string label = "Plot " + std::to_string(g);
        if (ImGui::Selectable(label.c_str(), g == app.selected_plot_group)) app.selected_plot_group = g;
      }
      ImGui::EndCombo();
    }
  } else if (!board_controls) {
    return;
  }
  space(6);
  ImGui::Separator();
}

}  // namespace qv
