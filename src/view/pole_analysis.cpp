#include "view/pole_analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "base/number_format.h"
#include "control/analysis_results.h"
#include "simulation/jacobian.h"
#include "view/analysis_pane_text.h"
#include "view/plot.h"
#include "view/plot_ticks.h"
#include "view/theme.h"

namespace qv {

namespace {

constexpr float k_left_room = 50;    // the jω labels and title, left of the plot
constexpr float k_bottom_room = 34;  // the σ labels and title, below it
constexpr const char* k_branch_prefix = "__rl_";

bool finite(const Pole& p) { return std::isfinite(p.re) && std::isfinite(p.im); }

PointView view_of(const std::vector<Pole>& poles) { return {std::span<const Pole>(poles), &Pole::re, &Pole::im}; }

std::string coordinates(double sigma, double omega) {
  return "σ: " + format_fixed(sigma, 4) + "\njω: " + format_fixed(omega, 4);
}

// The gain of the pole list holding the pole nearest (σ, ω), the first on ties.
double gain_nearest(const RootLocus& locus, double sigma, double omega) {
  double best = INFINITY, gain = 0;
  for (std::size_t k = 0; k < locus.pole_sets.size() && k < locus.gains.size(); ++k)
    for (const Pole& p : locus.pole_sets[k]) {
      const double d = (p.re - sigma) * (p.re - sigma) + (p.im - omega) * (p.im - omega);
      if (d < best) {
        best = d;
        gain = locus.gains[k];
      }
    }
  return gain;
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
  std::vector<Pole> stable, unstable, marginal;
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
      (p.re < -1e-6 ? stable : p.re > 1e-6 ? unstable : marginal).push_back(p);
    }
  }
  if (std::isfinite(f)) spec.y.include = {-f, f};
  const ImU32 branch_ink = dark ? IM_COL32(100, 180, 255, 255) : IM_COL32(120, 200, 255, 255);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].empty()) spec.lines.push_back({names[i], view_of(lines[i]), branch_ink, 2, false, {}, false});
  const auto markers = [&](const char* name, const std::vector<Pole>& poles, ImU32 colour) {
    if (!poles.empty()) spec.points.push_back({name, view_of(poles), colour, Marker::Cross, 6});
  };
  markers("Stable Poles", stable, k_pane_green);
  markers("Unstable Poles", unstable, k_pane_red);
  markers("Marginal Poles", marginal, IM_COL32(255, 200, 0, 255));

  ImGui::SetCursorScreenPos({origin.x + k_left_room, origin.y});
  const PlotResult plot = show_plot("s_plane_plot", spec);
  draw_axes(plot, dark ? IM_COL32(120, 120, 120, 255) : IM_COL32(80, 80, 80, 255));
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width + k_left_room, height));

  if (!plot.hover) return;
  const PlotHover& h = *plot.hover;
  const auto [sigma, omega] = h.nearest.value_or(std::pair{h.x, h.y});
  std::string text = coordinates(sigma, omega);
  if (h.nearest_name.starts_with(k_branch_prefix) && app.root_locus)
    text = "Gain (K) ≈ " + format_fixed(gain_nearest(*app.root_locus, sigma, omega), 4) + "\n" + text;
  else if (!h.nearest_name.empty())
    text = std::string(h.nearest_name) + "\n" + text;
  ImGui::SetTooltip("%s", text.c_str());
}

void show_pole_status_row(UiState& app) {
  ImGui::AlignTextToFramePadding();
  if (!app.gain_probe_choices.empty()) {
    ImGui::TextUnformatted("RL Probe:");
    ImGui::SameLine();
    if (const std::optional<std::uint64_t> chosen =
            probe_combo("##rl_probe", 80, app.gain_probe_choices, app.selected_gain_probe, "..."))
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
    colored_text(ImGui::GetColorU32(ImGuiCol_TextDisabled), "No poles computed yet.");
    return;
  }
  const PoleCounts n = count_poles(*app.pole_set);
  colored_text(n.unstable != 0 ? k_pane_red : k_pane_green,
               std::to_string(n.total) + " poles (" + std::to_string(n.stable) + " stable, " +
                   std::to_string(n.unstable) + " unstable)");
  if (app.root_locus_error) {
    ImGui::SameLine(0, 0);
    colored_text(pane_message_color(), " | Root Locus: " + *app.root_locus_error);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.root_locus_error->c_str());
  }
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
  show_plot_area(app, std::max(ImGui::GetContentRegionAvail().y - 42, 200.0f));
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  show_pole_status_row(app);
}

}  // namespace qv
