#include "control/analysis_results.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "base/number_format.h"
#include "simulation/jacobian.h"

namespace qv {

namespace {

constexpr double k_stable_limit = 1e-6;

std::size_t snapshot_index(const UiState& app, double t) { return snapshot_index_at(*app.snapshots, t); }

bool missing_probe(const std::string& error) {
  return error.find("No GainProbe block found") != std::string::npos ||
         error.find("No Gain Probe selected") != std::string::npos;
}

void clear_root_locus(UiState& app) {
  app.root_locus.reset();
  app.root_locus_error.reset();
  app.root_locus_tried = false;
}

void compute_root_locus_at(UiState& app, const SimulationSnapshot& snapshot) {
  const AnalysisSettings& a = app.analysis;
  Result<RootLocus> locus =
      compute_root_locus(*app.kept_simulation, snapshot, app.selected_gain_probe, a.root_locus_steps,
                         a.lock_logic_memory, a.filter_fast_poles, a.perturbation_delta, a.fast_pole_threshold);
  app.root_locus.reset();
  app.root_locus_error.reset();
  app.root_locus_tried = true;
  if (locus) {
    app.root_locus = std::move(locus).value();
  } else if (!missing_probe(locus.error())) {
    std::cerr << "Root locus analysis failed: " << locus.error() << "\n" << std::flush;
    app.root_locus_error = locus.error();
  }
}

}  // namespace

std::size_t snapshot_index_at(std::span<const SimulationSnapshot> snapshots, double t) {
  const auto after = std::upper_bound(snapshots.begin(), snapshots.end(), t + 1e-12,
                                      [](double limit, const SimulationSnapshot& s) { return limit < s.time; });
  return after == snapshots.begin() ? 0 : static_cast<std::size_t>(after - snapshots.begin()) - 1;
}

double analysis_time(const UiState& app) { return app.selected_time.value_or(app.pole_set_time); }

std::string shortened_label(std::string_view label, std::string_view ellipsis) {
  constexpr std::size_t k_max_bytes = 12;
  if (label.size() <= k_max_bytes) return std::string(label);
  std::size_t cut = k_max_bytes;
  // A continuation byte (10xxxxxx) at the cut means a character is cut in two.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return std::string(label.substr(0, cut)) + std::string(ellipsis);
}

void update_bode_response(UiState& app) {
  if (!app.snapshots || app.snapshots->empty() || app.frequency_probe_choices.empty()) return;
  const double t = analysis_time(app);
  const std::size_t index = snapshot_index(app, t);
  const bool cached = app.bode_response || app.bode_message;
  if (cached && app.bode_time && snapshot_index(app, *app.bode_time) == index) return;
  if (!app.analysis.bode || !app.kept_simulation) return;
  const AnalysisSettings& a = app.analysis;
  // The default range stands for none chosen: the sweep then follows the loop.
  const AnalysisSettings defaults;
  std::optional<FrequencyRange> range;
  if (a.bode_min_frequency != defaults.bode_min_frequency || a.bode_max_frequency != defaults.bode_max_frequency)
    range = FrequencyRange{a.bode_min_frequency, a.bode_max_frequency};
  Result<BodeResponse> response =
      compute_frequency_response(*app.kept_simulation, (*app.snapshots)[index], app.selected_frequency_probe, range,
                                 a.bode_points_per_decade, a.lock_logic_memory, a.negative_feedback,
                                 a.perturbation_delta);
  app.bode_response.reset();
  app.bode_message.reset();
  app.bode_time = t;
  if (!response) {
    app.bode_message = response.error();
    return;
  }
  app.bode_response = std::move(response).value();
  // Told once per run, range or probe, not again for every snapshot the time bar passes.
  if (!cached)
    for (bool gain : {true, false}) {
      if (const std::optional<std::string> note = missed_crossover_note(*app.bode_response, gain))
        app.log("# Bode: " + *note);
      if (const std::optional<std::string> list = crossover_list(*app.bode_response, gain))
        app.log("# Bode: " + *list);
    }
}

std::optional<std::string> crossover_list(const BodeResponse& r, bool gain) {
  const std::vector<Crossover>& all = gain ? r.gain_crossovers : r.phase_crossovers;
  if (all.size() < 2) return std::nullopt;
  std::string text = std::to_string(all.size()) + (gain ? " gain crossovers: " : " phase crossovers: ");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) text += ", ";
    text += crossover_text(all[i], gain);
  }
  const std::optional<double>& worst = gain ? r.phase_margin : r.gain_margin;
  if (worst)
    text += "; the worst, " + (gain ? format_fixed(*worst, 1) + "°" : format_fixed(*worst, 1) + " dB") + ", is shown.";
  else
    text += ".";
  return text;
}

std::string crossover_frequency_text(double omega) { return format_digits(omega, 4); }

std::string crossover_text(const Crossover& c, bool gain) {
  return "ω = " + crossover_frequency_text(c.omega) + " rad/s " +
         (gain ? "(PM " + format_fixed(c.margin, 1) + "°)" : "(GM " + format_fixed(c.margin, 1) + " dB)");
}

std::optional<std::size_t> closed_loop_unstable_poles(const UiState& app) {
  if (!app.pole_set || !app.bode_time || !app.snapshots || app.snapshots->empty()) return std::nullopt;
  if (snapshot_index(app, app.pole_set->time) != snapshot_index(app, *app.bode_time)) return std::nullopt;
  const PoleCounts counts = count_poles(*app.pole_set);
  if (counts.unresolved > 0) return std::nullopt;
  return counts.unstable;
}

std::optional<std::string> missed_crossover_note(const BodeResponse& r, bool gain) {
  const std::optional<double>& missed = gain ? r.missed_gain_crossover : r.missed_phase_crossover;
  if (!missed || r.samples.empty()) return std::nullopt;
  const double lo = r.samples.front().omega, hi = r.samples.back().omega;
  return std::string(gain ? "The 0 dB gain crossover" : "The −180° phase crossover") + " at " +
         crossover_frequency_text(*missed) + " rad/s lies " + (*missed < lo ? "below" : "above") +
         " the swept range (" + crossover_frequency_text(lo) + " to " + crossover_frequency_text(hi) +
         " rad/s): no " + (gain ? "phase" : "gain") + " margin.";
}

void choose_frequency_probe(UiState& app, std::uint64_t id) {
  app.selected_frequency_probe = id;
  app.bode_response.reset();
  app.bode_message.reset();
}

void update_pole_results(UiState& app, bool with_root_locus) {
  if (!app.snapshots || app.snapshots->empty()) return;
  const double t = analysis_time(app);
  const double previous = std::exchange(app.pole_set_time, t);
  if (!app.kept_simulation) return;
  const AnalysisSettings& a = app.analysis;
  const std::size_t index = snapshot_index(app, t);
  const bool moved = index != snapshot_index(app, previous);
  const bool poles_missing = !app.pole_set && !app.pole_set_error;
  const bool locus_missing = with_root_locus && a.root_locus && !app.root_locus && !app.root_locus_error && !app.root_locus_tried;
  if (!moved && !poles_missing && !locus_missing) return;

  // The analyses restore the snapshot they are given into the simulation, and leave it
  // unchanged, so the stored snapshot serves as the copy.
  const SimulationSnapshot& snapshot = (*app.snapshots)[index];
  if (moved || poles_missing) {
    Result<PoleSet> poles = poles_at_snapshot(*app.kept_simulation, snapshot, a.lock_logic_memory,
                                              a.filter_fast_poles, a.perturbation_delta, a.fast_pole_threshold);
    app.pole_set.reset();
    app.pole_set_error.reset();
    clear_root_locus(app);
    if (poles) app.pole_set = std::move(poles).value();
    else app.pole_set_error = poles.error();
  }
  // Without poles the sweep would fail the same way at its first gain.
  if (with_root_locus && a.root_locus && app.pole_set && !app.root_locus_tried) compute_root_locus_at(app, snapshot);
}

void choose_gain_probe(UiState& app, std::uint64_t id) {
  app.selected_gain_probe = id;
  clear_root_locus(app);
}

PoleClass pole_class(const Pole& pole) {
  const double error = pole.error;
  const auto of = [](double re) {
    return re < -k_stable_limit ? PoleClass::Stable : re > k_stable_limit ? PoleClass::Unstable : PoleClass::Marginal;
  };
  const PoleClass centre = of(pole.re);
  if (error == 0) return centre;  // an exact pole, or none given
  if (!(error > 0)) return PoleClass::Unresolved;
  return of(pole.re - error) == centre && of(pole.re + error) == centre ? centre : PoleClass::Unresolved;
}

PoleCounts count_poles(const PoleSet& poles) {
  PoleCounts counts;
  counts.total = poles.poles.size();
  for (const Pole& p : poles.poles) {
    switch (pole_class(p)) {
      case PoleClass::Stable: ++counts.stable; break;
      case PoleClass::Unstable: ++counts.unstable; break;
      case PoleClass::Marginal: break;
      case PoleClass::Unresolved:
        ++counts.unresolved;
        counts.widest_error = std::max(counts.widest_error, p.error);
        break;
    }
  }
  return counts;
}

void discard_pole_results(UiState& app) {
  app.pole_set.reset();
  app.pole_set_error.reset();
  clear_root_locus(app);
}

void discard_bode_response(UiState& app) {
  app.bode_response.reset();
  app.bode_message.reset();
  app.bode_time.reset();
}

void discard_run_results(UiState& app) {
  app.simulation_job.reset();  // a run still going is cancelled: its results never show
  app.block_origins.clear();
  app.scope_channels.clear();
  app.scope_traces.clear();
  app.run_traces.reset();
  app.snapshot_traces.reset();
  ++app.traces_revision;
  app.snapshots.reset();
  app.kept_simulation.reset();
  app.gain_probe_choices.clear();
  app.selected_gain_probe.reset();
  app.frequency_probe_choices.clear();
  app.selected_frequency_probe.reset();
  discard_pole_results(app);
  app.pole_set_time = 0.0;
  discard_bode_response(app);
  app.latest_values.clear();
  app.timing_values.clear();
  app.unconnected_inputs.clear();
  app.refusal_marks.clear();
  // The console starts over as it does at start-up.
  app.selected_time.reset();
  app.window_start = app.data_start = app.data_end = app.latest_time = 0.0;
  app.window_end = app.run_duration = 10.0;
  app.sample_period = 0.01;
  app.follow_live = true;
}

}  // namespace qv
