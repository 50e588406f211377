#include "view/bode_analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "analysis/frequency_response.h"
#include "base/number_format.h"
#include "control/analysis_results.h"
#include "view/analysis_pane_text.h"
#include "view/fonts.h"
#include "view/plot.h"
#include "view/theme.h"

namespace qv {

namespace {

PointView view_of(const std::vector<BodePoint>& points) {
  return {std::span<const BodePoint>(points), &BodePoint::x, &BodePoint::y};
}

// (log10 ω, value) of every sample whose value is finite.
std::vector<BodePoint> curve(const BodeResponse& response, double BodeSample::*value) {
  std::vector<BodePoint> points;
  for (const BodeSample& s : response.samples)
    if (std::isfinite(s.*value)) points.push_back({std::log10(s.omega), s.*value});
  return points;
}

// The pointer's frequency: a pixel spans about 1 % of ω, so three digits hold.
std::string omega_text(double log10_omega) { return format_digits(std::pow(10.0, log10_omega), 3); }

// One of the two plots: its curve, its reference line, its crossover marker and its hover text.
struct BodePlot {
  const char* id;
  const char* axis_label;
  std::vector<BodePoint> points;
  const char* curve_name;
  ImU32 curve_colour;
  double reference;
  std::vector<double> crossovers;
  const char* marker_name;
  ImU32 marker_colour;
};

void draw_bode_plot(const BodePlot& p, ImVec2 size, const std::vector<double>& x_range, ImU32 reference_colour) {
  PlotSpec spec;
  spec.size = size;
  spec.legend = false;
  spec.x.include = x_range;
  spec.x.tick_format = [](double value, double) { return frequency_tick_label(value); };
  spec.x.label = "Frequency (rad/s)";
  spec.y.include = {p.reference};
  if (!p.points.empty()) spec.lines.push_back({p.curve_name, view_of(p.points), p.curve_colour, 2, false, {}, true});
  spec.reference_lines.push_back({false, p.reference, reference_colour, 1, true});
  for (double omega : p.crossovers) spec.reference_lines.push_back({true, std::log10(omega), p.marker_colour, 1, true});

  spec.y.label = p.axis_label;
  const PlotResult plot = show_plot(p.id, spec);
  if (!plot.hover) return;
  // The curve at the pointer's frequency, wherever the pointer is above or below it;
  // a dot on the curve shows the point read.
  const double x = plot.hover->x;
  const std::optional<double> y = bode_curve_at(p.points, x);
  if (!y) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(ImVec2(plot.area.min.x, plot.area.min.y), ImVec2(plot.area.max.x, plot.area.max.y), true);
  draw->AddCircleFilled(ImVec2(plot.x.to_screen(x), plot.y.to_screen(*y)), 3.5f, p.curve_colour);
  draw->PopClipRect();
  const std::string text = p.reference == 0 ? "ω: " + omega_text(x) + " rad/s\n|L|: " + format_fixed(*y, 2) + " dB"
                                            : "ω: " + omega_text(x) + " rad/s\n∠L: " + format_fixed(*y, 1) + "°";
  ImGui::SetTooltip("%s", text.c_str());
}

void hover_text(const std::string& text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

// In place of a margin whose crossover the range misses: where it lies, and the whole
// sentence as hover text.
void show_missed_crossover(const char* margin, const BodeResponse& r, double missed, bool gain) {
  const bool below = !r.samples.empty() && missed < r.samples.front().omega;
  colored_text(pane_message_color(), std::string(margin) + (below ? ": below range" : ": above range"));
  hover_text(missed_crossover_note(r, gain).value_or(""));
}

// How far the margins speak for the closed loop's stability: with the closed loop's
// poles of the same snapshot stable (`Stable`), unstable, or not known or not resolved.
enum class Verdict { Margins, Stable, OpenLoopUnstable, ClosedLoopUnstable };

// One headline margin: green while it and the loop are healthy, red when it is not or the
// closed loop is unstable, the message colour when margins are no verdict; "(worst of N)"
// and every crossover in the hover text when there are several.
void show_margin(const BodeResponse& r, bool gain, Verdict verdict) {
  const std::optional<double>& crossover = gain ? r.gain_crossover : r.phase_crossover;
  const std::optional<double>& margin = gain ? r.phase_margin : r.gain_margin;
  const std::optional<double>& missed = gain ? r.missed_gain_crossover : r.missed_phase_crossover;
  const std::vector<Crossover>& all = gain ? r.gain_crossovers : r.phase_crossovers;
  const char* name = gain ? "PM" : "GM";
  if (crossover && margin) {
    // A stable loop whose gain margin is negative loses its stability where its gain
    // falls: said in words, not as a figure a user reads as unstable.
    const bool may_fall = !gain && *margin < 0 && verdict == Verdict::Stable;
    const ImU32 colour = verdict == Verdict::ClosedLoopUnstable || (*margin <= 0 && !may_fall) ? k_pane_red
                         : verdict == Verdict::OpenLoopUnstable                                ? pane_message_color()
                                                                                                : k_pane_green;
    std::string text = std::string(name) + ": " +
                       (may_fall ? "stable; the gain may fall by " + format_fixed(-*margin, 1) + " dB"
                                 : format_fixed(*margin, 1) + (gain ? "°" : " dB"));
    if (all.size() > 1) text += " (worst of " + std::to_string(all.size()) + ")";
    colored_text(colour, text);
    std::string hover = std::string("at ") + (gain ? "gain" : "phase") + " crossover ω = " + crossover_frequency_text(*crossover) +
                        " rad/s";
    if (may_fall)
      hover += ": the closed loop is stable, and a loop gain " + format_fixed(-*margin, 1) +
               " dB lower there would make it unstable (conditionally stable)";
    if (r.relative_error > 0) {
      // The response held only within a bound: the margin within what it leaves.
      const double within = gain ? std::asin(std::min(1.0, r.relative_error)) * 57.29577951308232
                                 : 20 * std::log10(1 + r.relative_error);
      hover += "\n±" + format_digits(within, 1) + (gain ? "°" : " dB") +
               ": the linearised model holds the loop's response no closer";
    }
    if (all.size() > 1) {
      hover += ", the worst of " + std::to_string(all.size()) + ":";
      for (const Crossover& c : all) hover += "\n" + crossover_text(c, gain);
    }
    hover_text(hover);
  } else if (missed) {
    show_missed_crossover(name, r, *missed, gain);
  } else {
    colored_text(ImGui::GetColorU32(ImGuiCol_TextDisabled), std::string(name) + ": —");
    hover_text(gain ? "No 0 dB gain crossover in the swept range." : "No −180° phase crossing in the swept range.");
  }
}

std::string poles_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " pole" : " poles"); }

Verdict verdict_of(const UiState& app) {
  if (!app.bode_response || app.bode_message) return Verdict::Margins;
  const std::optional<std::size_t> closed = closed_loop_unstable_poles(app);
  if (closed && *closed > 0) return Verdict::ClosedLoopUnstable;
  if (app.bode_response->open_loop_unstable_poles > 0) return Verdict::OpenLoopUnstable;
  // Stable: every pole of the closed loop left of the axis, none on it.
  return closed && count_poles(*app.pole_set).marginal == 0 ? Verdict::Stable : Verdict::Margins;
}

// The line under the margins that says why they are no verdict on stability.
void show_verdict(const UiState& app, Verdict verdict) {
  if (verdict == Verdict::ClosedLoopUnstable) {
    const std::size_t n = closed_loop_unstable_poles(app).value_or(0);
    colored_text(k_pane_red, "Closed loop unstable: " + poles_text(n) + " in the right half-plane");
    hover_text("The closed loop has " + poles_text(n) +
               " with a positive real part at this time (see the Poles pane): it is unstable, whatever the "
               "margins say.");
  } else if (verdict == Verdict::OpenLoopUnstable) {
    const std::size_t n = app.bode_response->open_loop_unstable_poles;
    colored_text(pane_message_color(), "Open loop unstable (" + poles_text(n) + " in the right half-plane): "
                                       "margins are no stability verdict");
    hover_text("The opened loop has " + poles_text(n) +
               " in the right half-plane: margins read at crossovers say nothing of the closed loop's stability "
               "there. The Poles pane shows the closed loop's poles.");
  }
}

// The blocks whose memory the margins hold fixed, on the lines it wraps to.
const std::string* held_memory_note(const UiState& app) {
  if (app.bode_message || !app.bode_response || !app.bode_response->held_memory_note) return nullptr;
  return &*app.bode_response->held_memory_note;
}

// Where the loop the simulation runs parts from the model, as the Poles pane says it.
const std::string* simulation_note(const UiState& app) {
  if (app.bode_message || !app.bode_response) return nullptr;
  return bode_simulation_note(app);
}

void show_held_memory_note(const UiState& app) {
  if (const std::string* note = held_memory_note(app)) show_pane_note(*note);
  if (const std::string* note = simulation_note(app)) show_pane_note(*note);
}

void show_margins(const BodeResponse& r, Verdict verdict) {
  show_margin(r, true, verdict);
  ImGui::SameLine();
  ImGui::TextUnformatted("|");
  ImGui::SameLine();
  show_margin(r, false, verdict);
}

void show_bode_status_row(UiState& app, Verdict verdict) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Probe:");
  ImGui::SameLine();
  if (const std::optional<std::uint64_t> chosen = probe_combo("##bode_probe", 90, app.frequency_probe_choices,
                                                              app.selected_frequency_probe, "…"))
    choose_frequency_probe(app, *chosen);
  status_separator();
  if (app.bode_message) {
    // A message that names blocks is long: it takes the lines it needs under the row.
    ImGui::NewLine();
    ImGui::PushStyleColor(ImGuiCol_Text, pane_message_color());
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(app.bode_message->c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    hover_text(*app.bode_message);
  } else if (!app.bode_response) {
    colored_text(ImGui::GetColorU32(ImGuiCol_TextDisabled), "Computing…");
  } else {
    show_margins(*app.bode_response, verdict);
  }
  show_verdict(app, verdict);
  show_held_memory_note(app);
}

}  // namespace

std::optional<double> bode_curve_at(std::span<const BodePoint> points, double x) {
  if (points.empty() || !(x >= points.front().x) || !(x <= points.back().x)) return std::nullopt;
  const auto after = std::upper_bound(points.begin(), points.end(), x,
                                      [](double v, const BodePoint& p) { return v < p.x; });
  if (after == points.begin()) return points.front().y;
  const BodePoint& a = *(after - 1);
  if (after == points.end() || a.x == x) return a.y;
  const BodePoint& b = *after;
  return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

std::string frequency_tick_label(double log10_omega) { return format_significant(std::pow(10.0, log10_omega), 3); }

void show_bode_pane(UiState& app) {
  if (!app.snapshots || app.snapshots->empty()) {
    show_pane_empty_state("No frequency-response data available.",
                          "Enable \"Pole Tracking\" in the simulation settings, drop a\n"
                          "Frequency Probe on the loop you want to open, then run a simulation.");
    return;
  }
  if (app.frequency_probe_choices.empty()) {
    show_pane_empty_state("No Frequency Probe found in the model.",
                          "Add a Frequency Probe block on the wire you want to break\n"
                          "(typically the feedback path or plant input) to measure the\nopen-loop gain L(jω).");
    return;
  }
  // With the closed loop's poles at the same snapshot, which tell whether the margins
  // may be trusted.
  update_bode_response(app);

  const bool dark = visuals_are_dark(ImGui::GetStyle());
  const ImU32 reference = dark ? IM_COL32(110, 110, 110, 255) : IM_COL32(150, 150, 150, 255);
  const Verdict verdict = verdict_of(app);
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // A verdict takes a line of its own under the status row, a message the lines it wraps to.
  const bool verdict_line = verdict == Verdict::OpenLoopUnstable || verdict == Verdict::ClosedLoopUnstable;
  float status = 46 + (verdict_line ? ImGui::GetTextLineHeightWithSpacing() : 0);
  if (app.bode_message)
    status += ImGui::CalcTextSize(app.bode_message->c_str(), nullptr, false, available.x).y +
              ImGui::GetStyle().ItemSpacing.y;
  if (const std::string* note = held_memory_note(app)) status += pane_note_height(*note, available.x);
  if (const std::string* note = simulation_note(app)) status += pane_note_height(*note, available.x);
  const float plot_height = (std::max(available.y - status, 160.0f) - 6) / 2;

  BodePlot magnitude{"bode_mag_plot", "Mag (dB)", {}, "|L(jω)|", IM_COL32(80, 160, 255, 255), 0.0, {},
                     "gain crossover", k_pane_green};
  BodePlot phase{"bode_phase_plot", "Phase (°)", {}, "∠L(jω)", IM_COL32(255, 150, 60, 255), -180.0, {},
                 "phase crossover", k_pane_red};
  std::vector<double> x_range;
  if (const std::optional<BodeResponse>& r = app.bode_response) {
    magnitude.points = curve(*r, &BodeSample::magnitude_db);
    phase.points = curve(*r, &BodeSample::phase_deg);
    for (const Crossover& c : r->gain_crossovers) magnitude.crossovers.push_back(c.omega);
    for (const Crossover& c : r->phase_crossovers) phase.crossovers.push_back(c.omega);
    if (!r->samples.empty())
      x_range = {std::log10(r->samples.front().omega), std::log10(r->samples.back().omega)};
  }
  {
    const ScopedFont font(9);
    draw_bode_plot(magnitude, ImVec2(available.x, plot_height), x_range, reference);
    ImGui::Dummy(ImVec2(0, 2 - ImGui::GetStyle().ItemSpacing.y));
    draw_bode_plot(phase, ImVec2(available.x, plot_height), x_range, reference);
  }
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  show_bode_status_row(app, verdict);
}

}  // namespace qv
