#include "view/pole_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "base/number_format.h"
#include "control/analysis_results.h"
#include "view/analysis_pane_text.h"
#include "view/plot.h"
#include "view/plot_ticks.h"
#include "view/theme.h"

namespace qv {

namespace {

constexpr float k_left_room = 50;    // the jω labels and title, left of the plot
constexpr float k_bottom_room = 34;  // the σ labels and title, below it
constexpr const char* k_branch_prefix = "__rl_";
constexpr float k_probe_combo_width = 80;

bool finite(const Pole& p) { return std::isfinite(p.re) && std::isfinite(p.im); }

PointView view_of(const std::vector<Pole>& poles) { return {std::span<const Pole>(poles), &Pole::re, &Pole::im}; }

// The decimals of a coordinate that its pole's error bound leaves, four at most: the
// last one shown is off by one at most when the error is within half of its unit.
int held_decimals(double error) {
  if (!(error > 0.5e-4)) return 4;
  if (!std::isfinite(error)) return std::numeric_limits<int>::min();
  return static_cast<int>(std::floor(std::log10(0.5 / error)));
}

std::string coordinate(double value, int decimals) {
  if (decimals >= 0) return format_fixed(value, decimals);
  // Not even the units hold: the significant digits that do, at least one.
  const double magnitude = std::abs(value);
  const int digits = magnitude > 0 && decimals > std::numeric_limits<int>::min()
                         ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 + decimals
                         : 1;
  return format_digits(value, std::max(digits, 1));
}

// An error bound rounded up to one significant digit.
std::string bound_text(double error) {
  if (!std::isfinite(error)) return "∞";
  const double unit = std::pow(10.0, std::floor(std::log10(error)));
  return format_digits(std::ceil(error / unit) * unit, 1);
}

// σ and jω to the decimals the pole's error bound leaves, and that bound when it
// leaves fewer than four.
std::string coordinates(double sigma, double omega, double error) {
  const int decimals = held_decimals(error);
  std::string text = "σ: " + coordinate(sigma, decimals) + "\njω: " + coordinate(omega, decimals);
  if (decimals < 4) text += "\n±" + bound_text(error) + ": the linearised model holds no more digits";
  return text;
}

// The pole nearest (σ, ω), for its error bound: the plot reports the point it drew.
std::optional<Pole> pole_nearest(const std::vector<Pole>& poles, double sigma, double omega) {
  std::optional<Pole> nearest;
  double best = INFINITY;
  for (const Pole& p : poles) {
    const double d = (p.re - sigma) * (p.re - sigma) + (p.im - omega) * (p.im - omega);
    if (d < best) best = d, nearest = p;
  }
  return nearest;
}

// The gain of the pole list holding the pole nearest (σ, ω), the first on ties, and that pole.
std::pair<double, Pole> gain_nearest(const RootLocus& locus, double sigma, double omega) {
  double best = INFINITY, gain = 0;
  Pole nearest{sigma, omega};
  for (std::size_t k = 0; k < locus.pole_sets.size() && k < locus.gains.size(); ++k)
    for (const Pole& p : locus.pole_sets[k]) {
      const double d = (p.re - sigma) * (p.re - sigma) + (p.im - omega) * (p.im - omega);
      if (d < best) {
        best = d;
        gain = locus.gains[k];
        nearest = p;
      }
    }
  return {gain, nearest};
}

// The branches: the i-th pole of every list that has a finite one, for each index of the first list.
std::vector<std::vector<Pole>> branches(const RootLocus& locus) {
  std::vector<std::vector<Pole>> out;
  if (locus.pole_sets.empty()) return out;
  for (std::size_t i = 0; i < locus.pole_sets.front().size(); ++i) {
    std::vector<Pole> branch;
    for (const std::vector<Pole>& list : locus.pole_sets)
      if (i < list.size() && finite(list[i])) branch.push_back(list[i]);
    out.push_back(std::move(branch));
  }
  return out;
}

// Ticks, labels and titles over the finished plot.
void draw_axes(const PlotResult& plot, ImU32 ink) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const Rect& a = plot.area;
  draw_left_ticks(dl, plot.y, a.min.x, ink);
  draw_bottom_ticks(dl, plot.x, a.max.y, ink);

  draw_axis_title(dl, {a.min.x - 40, (a.min.y + a.max.y) / 2}, "jω (rad/s)", ink, true);
  draw_axis_title(dl, {(a.min.x + a.max.x) / 2, a.max.y + 24}, "σ (Np/s)", ink, false);
}

void show_plot_area(const UiState& app, float height) {
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  PlotSpec spec;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x - k_left_room, 20.0f);
  spec.size = ImVec2(width, std::max(height - k_bottom_room, 20.0f));
  spec.legend = false;
  spec.x.ticks = spec.y.ticks = false;
  spec.x.include = {0.0};
  const ImU32 origin_ink = dark ? IM_COL32(120, 120, 120, 255) : IM_COL32(160, 160, 160, 255);
  spec.reference_lines.push_back({true, 0.0, origin_ink, 1, true});
  spec.reference_lines.push_back({false, 0.0, origin_ink, 1, true});

  double f = 0;
  std::vector<std::vector<Pole>> lines;
  std::vector<std::string> names;
  std::vector<Pole> stable, unstable, marginal, unresolved;
  if (app.pole_set) {
    for (const Pole& p : app.pole_set->poles) f = std::max(f, std::abs(p.im));
    if (app.root_locus) {
      for (const std::vector<Pole>& list : app.root_locus->pole_sets)
        for (const Pole& p : list) f = std::max(f, std::abs(p.im));
      lines = branches(*app.root_locus);
      for (std::size_t i = 0; i < lines.size(); ++i) names.push_back(k_branch_prefix + std::to_string(i));
    }
    for (const Pole& p : app.pole_set->poles) {
      if (!finite(p)) continue;
      switch (pole_class(p)) {
        case PoleClass::Stable: stable.push_back(p); break;
        case PoleClass::Unstable: unstable.push_back(p); break;
        case PoleClass::Marginal: marginal.push_back(p); break;
        case PoleClass::Unresolved: unresolved.push_back(p); break;
      }
    }
  }
  if (std::isfinite(f)) spec.y.include = {-f, f};
  const ImU32 branch_ink = dark ? IM_COL32(100, 180, 255, 255) : IM_COL32(120, 200, 255, 255);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].empty()) spec.lines.push_back({names[i], view_of(lines[i]), branch_ink, 2, false, {}, false});
  const auto markers = [&](const char* name, const std::vector<Pole>& poles, ImU32 colour, Marker marker) {
    if (!poles.empty()) spec.points.push_back({name, view_of(poles), colour, marker, 6});
  };
  const ImU32 amber = IM_COL32(255, 200, 0, 255);
  markers("Stable Poles", stable, k_pane_green, Marker::Cross);
  markers("Unstable Poles", unstable, k_pane_red, Marker::Cross);
  markers("Marginal Poles", marginal, amber, Marker::Cross);
  // Poles whose error bound reaches across σ = ±1e-6 belong to no class.
  markers("Unresolved Poles", unresolved, amber, Marker::Circle);

  ImGui::SetCursorScreenPos({origin.x + k_left_room, origin.y});
  const PlotResult plot = show_plot("s_plane_plot", spec);
  draw_axes(plot, dark ? IM_COL32(120, 120, 120, 255) : IM_COL32(80, 80, 80, 255));
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width + k_left_room, height));

  if (!plot.hover) return;
  const PlotHover& h = *plot.hover;
  const auto [sigma, omega] = h.nearest.value_or(std::pair{h.x, h.y});
  // A pole's own coordinates, not those of the point on screen, which are a pixel off.
  std::string text;
  if (h.nearest_name.starts_with(k_branch_prefix) && app.root_locus) {
    const auto [gain, pole] = gain_nearest(*app.root_locus, sigma, omega);
    text = "Gain (K) ≈ " + format_fixed(gain, 4) + "\n" + coordinates(pole.re, pole.im, pole.error);
  } else if (!h.nearest_name.empty()) {
    const std::optional<Pole> pole = app.pole_set ? pole_nearest(app.pole_set->poles, sigma, omega) : std::nullopt;
    text = std::string(h.nearest_name) + "\n" +
           (pole ? coordinates(pole->re, pole->im, pole->error) : coordinates(sigma, omega, 0.0));
  } else {
    text = coordinates(sigma, omega, 0.0);
  }
  ImGui::SetTooltip("%s", text.c_str());
}

// Why the counts are no verdict.
std::string unresolved_note(const PoleCounts& n) {
  return std::string(n.unresolved == 1 ? "1 pole lies" : std::to_string(n.unresolved) + " poles lie") +
         " within the error of the linearised model (up to ±" + bound_text(n.widest_error) +
         " rad/s) of the imaginary axis: on which side is not known, and with it whether the loop is stable.";
}

// Why marginal poles are no sign of a healthy loop.
std::string marginal_note(const PoleCounts& n) {
  return std::string(n.marginal == 1 ? "1 pole lies" : std::to_string(n.marginal) + " poles lie") +
         " on the imaginary axis (|σ| ≤ 1e-6 rad/s): the loop does not settle; at best it is marginally stable.";
}

// The line under the status row while the fast-pole filter hides poles.
std::optional<std::string> hidden_line(const UiState& app) {
  if (!app.pole_set) return std::nullopt;
  return hidden_poles_text(count_poles(*app.pole_set), app.analysis.fast_pole_threshold);
}

// The blocks whose held memory the poles leave out.
const std::string* held_memory_note(const UiState& app) {
  if (app.pole_set_error || !app.pole_set || !app.pole_set->held_memory_note) return nullptr;
  return &*app.pole_set->held_memory_note;
}

// Where the loop the simulation runs parts from these poles.
const std::string* simulation_note(const UiState& app) {
  if (app.pole_set_error || !app.pole_set || !app.pole_set->simulation_note) return nullptr;
  return &*app.pole_set->simulation_note;
}

// What follows the count line: why there is no root locus, or that it is on its way.
std::string root_locus_note(const UiState& app) {
  if (app.root_locus_error) return "Root Locus: " + *app.root_locus_error;
  if (analyses_running(app) && app.analysis.root_locus && !app.root_locus_tried && app.selected_gain_probe)
    return "Root Locus: computing…";
  return {};
}

// Where the count line goes in a pane `width` wide: on the status row when the room the
// probe choice leaves there holds it with its note, else on the lines it wraps to (under
// the probe choice, the note on lines of its own), whose height the pane keeps free.
struct CountLine {
  bool wrapped = false;
  float extra_height = 0;  // below the status row's one line
};

CountLine lay_out_count_line(const UiState& app, const std::string& counts, const std::string& note, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const bool probe = !app.gain_probe_choices.empty();
  // "RL Probe:", the combo and the separator (6 + 1 + 6 points).
  const float room =
      width - (probe ? ImGui::CalcTextSize("RL Probe:").x + style.ItemSpacing.x + k_probe_combo_width + 13 : 0);
  const std::string row = note.empty() ? counts : counts + " | " + note;
  if (ImGui::CalcTextSize(row.c_str()).x <= room) return {};
  const float line = ImGui::GetTextLineHeightWithSpacing();
  float height = ImGui::CalcTextSize(counts.c_str(), nullptr, false, width).y + style.ItemSpacing.y;
  if (!note.empty()) height += ImGui::CalcTextSize(note.c_str(), nullptr, false, width).y + style.ItemSpacing.y;
  return {true, height - (probe ? 0 : line)};
}

std::string pole_counts(const UiState& app) { return app.pole_set ? pole_count_text(count_poles(*app.pole_set)) : ""; }

void show_pole_status_row(UiState& app, float width) {
  ImGui::AlignTextToFramePadding();
  if (!app.gain_probe_choices.empty()) {
    ImGui::TextUnformatted("RL Probe:");
    ImGui::SameLine();
    if (const std::optional<std::uint64_t> chosen =
            probe_combo("##rl_probe", k_probe_combo_width, app.gain_probe_choices, app.selected_gain_probe, "..."))
      choose_gain_probe(app, *chosen);
    status_separator();
  }
  if (app.pole_set_error) {
    const std::string text = "Pole analysis failed: " + *app.pole_set_error;
    colored_text(pane_message_color(), text);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
    return;
  }
  if (!app.pole_set) {
    colored_text(ImGui::GetColorU32(ImGuiCol_TextDisabled),
                 analyses_running(app) ? "Computing the poles…" : "No poles computed yet.");
    return;
  }
  const PoleCounts n = count_poles(*app.pole_set);
  const std::string counts = pole_count_text(n);
  const std::string note = root_locus_note(app);
  const CountLine line = lay_out_count_line(app, counts, note, width);
  if (line.wrapped) {
    if (!app.gain_probe_choices.empty()) ImGui::NewLine();
    ImGui::PushTextWrapPos(0);
  }
  if (n.unresolved > 0) {
    colored_text(pane_message_color(), counts);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", unresolved_note(n).c_str());
  } else if (n.unstable > 0) {
    colored_text(k_pane_red, counts);
  } else if (n.marginal > 0) {
    colored_text(pane_message_color(), counts);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", marginal_note(n).c_str());
  } else {
    colored_text(k_pane_green, counts);
  }
  if (!note.empty()) {
    if (!line.wrapped) ImGui::SameLine(0, 0);
    colored_text(app.root_locus_error ? pane_message_color() : ImGui::GetColorU32(ImGuiCol_TextDisabled),
                 line.wrapped ? note : " | " + note);
    if (app.root_locus_error && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.root_locus_error->c_str());
  }
  if (line.wrapped) ImGui::PopTextWrapPos();
  if (const std::optional<std::string> hidden = hidden_line(app)) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(hidden->c_str());
    ImGui::PopTextWrapPos();
  }
  if (const std::string* held = held_memory_note(app)) show_pane_note(*held);
  if (const std::string* simulated = simulation_note(app)) show_pane_note(*simulated);
}

}  // namespace

void show_pole_pane(UiState& app) {
  if (!app.snapshots || app.snapshots->empty()) {
    show_pane_empty_state("No pole analysis data available.",
                          "Enable \"Pole Tracking\" in the simulation settings,\n"
                          "then run a simulation to capture snapshots.");
    return;
  }
  update_pole_results(app);
  // The line on the hidden poles takes the lines it wraps to under the status row, and
  // so do a count line too long for the row and the note on held memories.
  const float width = ImGui::GetContentRegionAvail().x;
  const std::optional<std::string> hidden = hidden_line(app);
  const float status = 42 +
                       (hidden ? ImGui::CalcTextSize(hidden->c_str(), nullptr, false, width).y +
                                     ImGui::GetStyle().ItemSpacing.y
                               : 0) +
                       (app.pole_set && !app.pole_set_error
                            ? lay_out_count_line(app, pole_counts(app), root_locus_note(app), width).extra_height
                            : 0) +
                       (held_memory_note(app) ? pane_note_height(*held_memory_note(app), width) : 0) +
                       (simulation_note(app) ? pane_note_height(*simulation_note(app), width) : 0);
  // The plot gives way to the lines below it down to half its usual least height: a
  // count cut off at the pane's edge would say less than it seems to.
  show_plot_area(app, std::max(ImGui::GetContentRegionAvail().y - status, 100.0f));
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  show_pole_status_row(app, width);
}

}  // namespace qv
