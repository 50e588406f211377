#include "control/action_handler/simulation.h"

#include <iostream>
#include <string>
#include <utility>

#include "simulation/model_preparation.h"
#include "simulation/scope_recording.h"
#include "simulation/simulation_run.h"

namespace qv {
namespace {

// A message that refuses, ends or spoils the run: on the standard error stream and,
// as an error line, in the log console.
void report(UiState& app, const std::string& message) {
  std::cerr << message << "\n" << std::flush;
  app.log(message, true);
}

std::string probe_label(const Sheet& flat_sheet, std::uint64_t id) {
  for (const Block& b : flat_sheet.blocks) {
    if (b.id.value != id) continue;
    const std::string* label = b.string_parameter("label");
    if (label && !label->empty()) return *label;
  }
  return std::to_string(id);
}

// The kept choice when it is still offered, else the first one.
std::optional<std::uint64_t> keep_selection(const std::optional<std::uint64_t>& selected,
                                            const std::vector<ProbeChoice>& choices) {
  for (const ProbeChoice& c : choices)
    if (selected == c.block_id) return selected;
  if (choices.empty()) return std::nullopt;
  return choices.front().block_id;
}

void forget_linearisation(UiState& app) {
  app.snapshots.reset();
  app.pole_set.reset();
  app.pole_set_error.reset();
  app.kept_simulation.reset();
  app.bode_response.reset();
  app.bode_message.reset();
}

// Pole tracking: the snapshots, the poles at the first one, the probe lists and the
// Simulation itself (without its traces) stay for the analysis panes.
void keep_for_linearisation(UiState& app, Simulation sim, std::vector<SimulationSnapshot> snapshots) {
  const AnalysisSettings& a = app.analysis;
  app.pole_set.reset();
  app.pole_set_error.reset();
  if (!snapshots.empty()) {
    Result<PoleSet> poles = poles_at_snapshot(sim, snapshots.front(), a.lock_logic_memory, a.filter_fast_poles,
                                              a.perturbation_delta, a.fast_pole_threshold);
    if (poles) app.pole_set = std::move(poles).value();
    else app.pole_set_error = poles.error();
  }
  app.snapshots = std::move(snapshots);
  app.pole_set_time = 0.0;
  app.gain_probe_choices.clear();
  for (const GainProbe& p : sim.gain_probes)
    app.gain_probe_choices.push_back({probe_label(sim.sheet, p.block_id), p.block_id, p.slot});
  app.selected_gain_probe = keep_selection(app.selected_gain_probe, app.gain_probe_choices);
  app.bode_response.reset();
  app.bode_message.reset();
  app.frequency_probe_choices.clear();
  for (const FrequencyProbeSite& p : sim.frequency_probes)
    app.frequency_probe_choices.push_back({probe_label(sim.sheet, p.block_id), p.block_id, p.float_memory_base});
  app.selected_frequency_probe = keep_selection(app.selected_frequency_probe, app.frequency_probe_choices);
  sim.traces.clear();
  app.kept_simulation = std::move(sim);
  app.show_analysis_console = true;
  app.show_analysis_pane = true;
}

// The traces the panes draw: every series of the run without its non-finite samples.
ScopeTraces finite_samples(const ScopeTraces& traces) {
  ScopeTraces finite;
  for (const auto& [block, series] : traces) {
    for (const auto& [name, samples] : series) {
      if (samples.empty()) continue;
      std::vector<TraceSample>& kept = finite[block][name];
      for (const TraceSample& s : samples)
        if (std::isfinite(s.value)) kept.push_back(s);
    }
  }
  return finite;
}

void show_run(UiState& app, ScopeTraces traces, const SimulationSettings& settings) {
  app.scope_traces = finite_samples(traces);
  const auto duration = static_cast<double>(settings.duration);
  app.run_duration = app.latest_time = app.window_end = app.data_end = duration;
  app.window_start = app.data_start = 0.0;
  app.sample_period = static_cast<double>(settings.dt);
  app.follow_live = false;
  app.run_traces = std::move(traces);
  ++app.traces_revision;
  app.show_analysis_console = true;
  app.show_signal_monitor = true;
  app.show_terminal = false;
}

}  // namespace

void start_simulation(UiState& app, Project& project) {
  const BlockRegistry& catalogue = app.block_registry;
  Result<PreparedModel, PreparationFailure> prepared = prepare_model(project, catalogue);
  // Traces carry flat ids: scopes inside subsystems are entered under both. Both maps
  // follow every flattening, also one whose diagram is refused.
  const FlattenedProject* flattened = prepared ? &prepared->flat : nullptr;
  if (!prepared && prepared.failure().flat) flattened = &*prepared.failure().flat;
  if (flattened) {
    app.block_origins = flattened->block_origins;
    app.scope_channels = collect_scope_channels(project.sheets);
    add_scope_channels(flattened->sheet, app.scope_channels);
  }
  if (!prepared) {
    const PreparationFailure& failure = prepared.failure();
    switch (failure.stage) {
      case PreparationStage::Flatten: report(app, "Simulation aborted: flattening failed — " + failure.message); break;
      case PreparationStage::Diagram:
        for (const std::string& line : failure.diagram_errors) report(app, line);
        report(app, "Simulation aborted due to errors in the block diagram.");
        break;
      case PreparationStage::Build: report(app, "Simulation aborted: " + failure.message); break;
    }
    return;
  }
  if (!prepared->order_complete)
    std::cerr << "Warning: Algebraic loop detected or execution order incomplete. Proceeding with best-effort order.\n"
              << std::flush;

  const Sheet& flat = prepared->flat.sheet;
  const SimulationSettings settings = prepared->settings;
  if (const std::optional<std::string> refusal = run_refusal(settings)) {
    report(app, *refusal);
    return;
  }
  Simulation& sim = prepared->simulation;
  sim.divergence_threshold = settings.divergence_threshold;

  app.root_locus.reset();
  app.root_locus_error.reset();
  app.root_locus_tried = false;
  if (app.analysis.root_locus) app.show_analysis_pane = true;
  const bool tracking = app.analysis.pole_tracking;
  if (!tracking) {
    forget_linearisation(app);
    app.frequency_probe_choices.clear();
  }
  RunResult run = run_simulation(sim, run_steps(settings.duration, settings.dt),
                                 tracking ? std::optional(app.analysis.snapshot_interval) : std::nullopt);
  if (run.divergence) report(app, *run.divergence);
  if (sim.program_error) report(app, "Simulation error: " + *sim.program_error);

  ScopeTraces traces = sim.traces;
  if (tracking) keep_for_linearisation(app, std::move(sim), std::move(run.snapshots));
  show_run(app, std::move(traces), settings);
  if (settings.csv_file_name)
    app.report_file(record_scope_data(*app.run_traces, flat.blocks, catalogue, *settings.csv_file_name));
}

}  // namespace qv
