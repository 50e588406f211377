#include "control/action_handler/simulation.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/platform.h"
#include "control/action_handler/unconnected_warnings.h"
#include "control/analysis_results.h"
#include "control/simulation_job.h"
#include "model/project_file.h"
#include "simulation/model_preparation.h"
#include "simulation/scope_recording.h"
#include "simulation/simulation_run.h"

namespace qv {

std::filesystem::path recording_folder(std::string_view project_path) {
  if (std::optional<std::filesystem::path> folder = project_folder(project_path)) return *folder;
  std::error_code ec;
  std::filesystem::path home = std::filesystem::absolute(platform::home_folder(), ec);
  return ec ? platform::home_folder() : home;
}
namespace {

// What the strip adds to the words of a run that a stop or a divergence ended: what to do.
constexpr std::string_view k_stop_advice =
    ". The Terminal names the code that stopped it and where: correct it and run again.";
constexpr std::string_view k_divergence_advice =
    ". The model is likely unstable: try a smaller Time Step, or make the model stable (the Terminal names the "
    "signal).";

// A message that refuses, ends or spoils the run.
void report(UiState& app, const std::string& message) { app.report_problem(message); }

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

// Pole tracking: the snapshots, the poles at the first one, the probe lists and the
// Simulation itself (without its traces) stay for the analysis panes.
void keep_for_linearisation(UiState& app, Simulation sim, std::vector<SimulationSnapshot> snapshots) {
  const AnalysisSettings& a = app.analysis;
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
  app.frequency_probe_choices.clear();
  for (const FrequencyProbeSite& p : sim.frequency_probes)
    app.frequency_probe_choices.push_back({probe_label(sim.sheet, p.block_id), p.block_id, p.float_memory_base});
  app.selected_frequency_probe = keep_selection(app.selected_frequency_probe, app.frequency_probe_choices);
  sim.traces.clear();
  app.kept_simulation = std::move(sim);
  app.show_analysis_console = true;
  app.show_analysis_pane = true;
}

// `data_end`: where the samples of a run a stop ended end (0 without samples); a whole
// run's data reach the duration.
void show_run(UiState& app, ScopeTraces traces, const SimulationSettings& settings,
              std::optional<double> data_end = std::nullopt) {
  app.scope_traces = std::move(traces);
  const auto duration = static_cast<double>(settings.duration);
  app.run_duration = app.latest_time = app.window_end = app.data_end = duration;
  if (data_end) app.latest_time = app.data_end = *data_end;
  app.window_start = app.data_start = 0.0;
  app.sample_period = static_cast<double>(settings.dt);
  app.follow_live = false;
  ++app.traces_revision;
  app.show_analysis_console = true;
  app.show_signal_monitor = true;
  app.show_terminal = false;
}

// The previous run goes before a new run fills its own: its samples, what pole tracking
// kept of it and the results taken from that. A snapshot the user took stays for
// comparison, and so do the probe choices, for the next run to keep.
void release_previous_run(UiState& app) {
  app.scope_traces.clear();
  app.run_traces.reset();
  ++app.traces_revision;
  app.snapshots.reset();
  abandon_analyses(app);
  app.kept_simulation.reset();
  discard_pole_results(app);
  discard_bode_response(app);
}

}  // namespace

void start_simulation(UiState& app, Project& project) {
  if (app.simulation_job) {
    report(app, "Simulation aborted: a simulation is already running.");
    return;
  }
  const BlockRegistry& catalogue = app.block_registry;
  app.clear_refusal();
  Result<PreparedModel, PreparationFailure> prepared = prepare_model(project, catalogue);
  // Traces carry flat ids: scopes inside subsystems are entered under both. Both maps
  // follow every flattening, also one whose diagram is refused.
  const FlattenedProject* flattened = prepared ? &prepared->flat : nullptr;
  if (!prepared && prepared.failure().flat) flattened = &*prepared.failure().flat;
  if (flattened) {
    app.block_origins = flattened->block_origins;
    app.scope_channels = collect_scope_channels(project.sheets);
    add_scope_channels(flattened->sheet, app.scope_channels);
    warn_unconnected_inputs(app, project, app.block_origins);
  }
  if (!prepared) {
    const PreparationFailure& failure = prepared.failure();
    for (const std::string& line : failure.diagram_errors) report(app, line);
    const std::vector<std::string> strip = refusal_lines(failure, "Simulation aborted");
    // The diagram's errors are above their heading; each refused block has its own line.
    if (failure.stage == PreparationStage::Diagram)
      report(app, strip.front());
    else
      for (const std::string& line : strip) report(app, line);
    app.show_refusal(failure.marks, strip);
    return;
  }
  if (!prepared->order_complete)
    std::cerr << "Warning: Algebraic loop detected or execution order incomplete. Proceeding with best-effort order.\n"
              << std::flush;

  const SimulationSettings settings = prepared->settings;
  if (const std::optional<std::string> refusal = run_refusal(settings)) {
    report(app, *refusal);
    return;
  }
  Simulation& sim = prepared->simulation;
  sim.divergence_threshold = settings.divergence_threshold;

  if (app.analysis.root_locus) app.show_analysis_pane = true;
  const bool tracking = app.analysis.pole_tracking;
  if (!tracking) app.frequency_probe_choices.clear();
  release_previous_run(app);
  try {
    app.simulation_job = std::make_unique<SimulationJob>(
        std::move(sim), settings, tracking ? std::optional(app.analysis.snapshot_interval) : std::nullopt, catalogue,
        recording_folder(project.path), std::exchange(app.run_hold, nullptr));
  } catch (const std::system_error& e) {
    report(app, "Simulation aborted: " + std::string(e.what()));
  }
}

namespace {

// What came of the recording, in the strip and on the output streams. A file that a run
// with nothing to record left in place is said to be no result of this run.
void report_recording(UiState& app, const StagedRecording& recording, const platform::FileReport& report) {
  if (report.failed || !recording.left_file()) return app.report_file(report);
  std::cout << report.line << "\n" << std::flush;
  app.show_warning("No scope data to record: " + platform::path_text(*recording.left_file()) +
                   " holds an earlier run's results");
}

}  // namespace

void collect_simulation(UiState& app) {
  if (!app.simulation_job || !app.simulation_job->finished()) return;
  const std::unique_ptr<SimulationJob> job = std::move(app.simulation_job);
  SimulationOutcome out = job->take();
  const SimulationSettings& settings = job->settings();
  // A Cancel accepted before this hand-over, in whichever phase, keeps nothing: the
  // recording goes with the outcome, unseen, and the file of that name stays as it was.
  if (job->cancelling() || out.run.cancelled) {
    const std::uint64_t done = job->steps_done();
    const std::string line = "Simulation cancelled at t = " + step_time_text(done == 0 ? 0 : done - 1, settings.dt) +
                             " s; nothing of the run is kept";
    std::cerr << line << "\n" << std::flush;
    app.show_notice({line});
    return;
  }
  if (out.run.divergence) report(app, *out.run.divergence);
  if (const std::optional<std::string> stop = program_error_message(out.sim)) report(app, "Simulation error: " + *stop);
  ScopeTraces traces = std::move(out.sim.traces);
  if (job->pole_tracking()) keep_for_linearisation(app, std::move(out.sim), std::move(out.run.snapshots));
  show_run(app, std::move(traces), settings,
           out.run.stopped ? std::optional(out.last_sample.value_or(0.0)) : std::nullopt);
  std::optional<platform::FileReport> recorded;
  if (out.recording) {
    const std::optional<std::string> saved_words =
        out.stop_words ? std::optional(*out.stop_words + " saved to ") : std::nullopt;
    recorded = out.recording->commit(saved_words ? std::optional<std::string_view>(*saved_words) : std::nullopt);
  }
  if (!out.stop_words) {
    if (recorded) report_recording(app, *out.recording, *recorded);
    return;
  }
  // The strip says where the run ended, what was saved of it when the file was written,
  // and what to do.
  const bool saved = recorded && !recorded->failed && recorded->line.starts_with(*out.stop_words);
  if (recorded && !saved) report_recording(app, *out.recording, *recorded);
  const std::string ended = saved ? recorded->line : *out.stop_words;
  if (!out.run.divergence) return app.report_file({ended + std::string(k_stop_advice), true});
  // The Terminal has the divergence message with the signal; the console stays in front
  // with the samples up to it, so the log takes the strip's line as a plain one.
  const std::string line = ended + std::string(k_divergence_advice);
  std::cerr << line << "\n" << std::flush;
  app.show_warning(line);
}

void cancel_simulation(UiState& app) {
  if (app.simulation_job) app.simulation_job->cancel();
}

void await_simulation(UiState& app) {
  if (!app.simulation_job) return;
  app.simulation_job->wait();
  collect_simulation(app);
}

}  // namespace qv
