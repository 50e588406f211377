/*
 * Keeps the pole, root locus and Bode results in UiState in step with the analysis time, the
 * settings and the chosen probes, and turns them into counts and text. An update first collects
 * what the running job has sent and then requests what is still missing. At most one current job
 * owns the kept Simulation, which moves into it and comes back as its last message. An arriving
 * result is compared with the inputs that would be used now and dropped when they differ, so a
 * late answer cannot replace the state of a newer question.
 */
#include "control/analysis_results.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>
#include <utility>
#include <variant>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "base/number_format.h"
#include "base/overloaded.h"
#include "control/analysis_job.h"

namespace qv {

namespace {

// Half the width of the marginal band around the imaginary axis. pole_class compares strictly, so
// a real part of exactly 1e-6 is still marginal.
constexpr double k_stable_limit = 1e-6;

std::size_t snapshot_index(const UiState& app, double t) { return snapshot_index_at(*app.snapshots, t); }

// Matches the error by its wording, so these phrases must stay the same as those of the errors
// passed in.
bool missing_probe(const std::string& error) {
  return error.find("No GainProbe block found") != std::string::npos ||
         error.find("No Gain Probe selected") != std::string::npos;
}

void clear_root_locus(UiState& app) {
  app.root_locus.reset();
  app.root_locus_error.reset();
  // Without this the next request would take the locus as already tried and not ask for it.
  app.root_locus_tried = false;
}

void clear_bode_cache(UiState& app) {
  app.bode_response.reset();
  app.bode_message.reset();
}

// The range chosen in the settings; the default one stands for none chosen, and the
// sweep then follows the loop.
std::optional<FrequencyRange> chosen_range(const AnalysisSettings& a) {
  const AnalysisSettings defaults;
  // Changing either end is enough to make the range an explicit one.
  if (a.bode_min_frequency == defaults.bode_min_frequency && a.bode_max_frequency == defaults.bode_max_frequency)
    return std::nullopt;
  return FrequencyRange{a.bode_min_frequency, a.bode_max_frequency};
}

// The inputs the panes' analyses take now at snapshot `index`; nothing asked for yet.
AnalysisRequest inputs_at(const UiState& app, std::size_t index) {
  const AnalysisSettings& a = app.analysis;
  AnalysisRequest r;
  r.snapshot = index;
  r.lock_logic_memory = a.lock_logic_memory;
  r.filter_fast_poles = a.filter_fast_poles;
  r.perturbation_delta = a.perturbation_delta;
  r.fast_pole_threshold = a.fast_pole_threshold;
  r.gain_probe = app.selected_gain_probe;
  r.root_locus_steps = a.root_locus_steps;
  r.frequency_probe = app.selected_frequency_probe;
  r.range = chosen_range(a);
  r.points_per_decade = a.bode_points_per_decade;
  r.negative_feedback = a.negative_feedback;
  return r;
}

// The doubles are compared exactly: both sides are copies of settings, not computed values, so a
// difference means that a setting changed.
bool same_pole_inputs(const AnalysisRequest& a, const AnalysisRequest& b) {
  return a.snapshot == b.snapshot && a.lock_logic_memory == b.lock_logic_memory &&
         a.filter_fast_poles == b.filter_fast_poles && a.perturbation_delta == b.perturbation_delta &&
         a.fast_pole_threshold == b.fast_pole_threshold;
}

bool same_locus_inputs(const AnalysisRequest& a, const AnalysisRequest& b) {
  return same_pole_inputs(a, b) && a.gain_probe == b.gain_probe && a.root_locus_steps == b.root_locus_steps;
}

bool same_bode_inputs(const AnalysisRequest& a, const AnalysisRequest& b) {
  // Reduced to a pair of limits for comparison. Two unset ranges are equal, while an unset one
  // differs from every explicit one.
  const auto range = [](const std::optional<FrequencyRange>& r) {
    return r ? std::optional(std::pair{r->min_hz, r->max_hz}) : std::nullopt;
  };
  return a.snapshot == b.snapshot && a.frequency_probe == b.frequency_probe && range(a.range) == range(b.range) &&
         a.points_per_decade == b.points_per_decade && a.lock_logic_memory == b.lock_logic_memory &&
         a.negative_feedback == b.negative_feedback && a.perturbation_delta == b.perturbation_delta;
}

// The snapshot the panes show: that of the analysis time, once the pole pane's time has
// followed it there (the pole results are of that one).
std::optional<std::size_t> shown_snapshot(const UiState& app) {
  if (!app.snapshots || app.snapshots->empty()) return std::nullopt;
  const std::size_t index = snapshot_index(app, analysis_time(app));
  if (snapshot_index(app, app.pole_set_time) != index) return std::nullopt;
  return index;
}

void take_poles(UiState& app, const AnalysisRequest& job, Result<PoleSet> poles) {
  const std::optional<std::size_t> index = shown_snapshot(app);
  // A result or error already present stays until something clears it.
  if (!index || !same_pole_inputs(job, inputs_at(app, *index)) || app.pole_set || app.pole_set_error) return;
  // The old locus belongs to the old poles. This also resets root_locus_tried, which would
  // otherwise make take_root_locus drop the locus that follows in the same job.
  clear_root_locus(app);
  if (poles) app.pole_set = std::move(poles).value();
  else app.pole_set_error = poles.error();
}

void take_root_locus(UiState& app, const AnalysisRequest& job, Result<RootLocus> locus) {
  const std::optional<std::size_t> index = shown_snapshot(app);
  // The locus is taken only beside its poles, which the job sends before it.
  if (!index || !same_locus_inputs(job, inputs_at(app, *index)) || !app.pole_set || app.root_locus_tried) return;
  // Set on failure too, so that a failing sweep is not started again on each update. A missing
  // probe counts as tried but leaves no error; choosing a probe clears the flag.
  app.root_locus_tried = true;
  if (locus) {
    app.root_locus = std::move(locus).value();
  } else if (!missing_probe(locus.error())) {
    std::cerr << "Root locus analysis failed: " << locus.error() << "\n" << std::flush;
    app.root_locus_error = locus.error();
  }
}

void take_bode_response(UiState& app, const AnalysisRequest& job, Result<BodeResponse> response) {
  if (!app.snapshots || app.snapshots->empty()) return;
  const double t = analysis_time(app);
  const std::size_t index = snapshot_index(app, t);
  if (!same_bode_inputs(job, inputs_at(app, index))) return;
  // An answer already held for this snapshot stays, be it a response or a message.
  if ((app.bode_response || app.bode_message) && app.bode_time && snapshot_index(app, *app.bode_time) == index) return;
  clear_bode_cache(app);
  // The time is kept rather than the index; later tests map it to a snapshot again.
  app.bode_time = t;
  const bool told = std::exchange(app.bode_crossovers_told, true);
  if (!response) {
    app.bode_message = response.error();
    return;
  }
  app.bode_response = std::move(response).value();
  // Told once per run, range or probe, not again for every snapshot the time bar passes.
  if (!told)
    for (bool gain : {true, false}) {
      if (const std::optional<std::string> note = missed_crossover_note(*app.bode_response, gain))
        app.log("# Bode: " + *note);
      if (const std::optional<std::string> list = crossover_list(*app.bode_response, gain))
        app.log("# Bode: " + *list);
    }
}

// Asks for what the panes miss at the analysis time: starts a job with the kept
// Simulation, unless one goes on, which hands it back first.
void request_analyses(UiState& app, bool want_root_locus, bool want_bode) {
  if (!app.snapshots || app.snapshots->empty()) return;
  const double t = analysis_time(app);
  const double previous = std::exchange(app.pole_set_time, t);
  // With neither a kept Simulation nor a job that will return one, nothing can be computed.
  if (!app.kept_simulation && !app.analysis_job) return;
  const std::size_t index = snapshot_index(app, t);
  // Results are dropped when the snapshot changes, not whenever the time does. With snapshots at
  // 0, 1 and 2 s, moving from 1.2 to 1.8 stays at index 1 and keeps the poles; moving on to 2.0
  // gives index 2 and clears them.
  if (index != snapshot_index(app, previous)) {
    app.pole_set.reset();
    app.pole_set_error.reset();
    clear_root_locus(app);
  }
  const AnalysisSettings& a = app.analysis;
  AnalysisRequest r = inputs_at(app, index);
  // An error counts as an answer, so poles that failed are not computed again until it is cleared.
  r.poles = !app.pole_set && !app.pole_set_error;
  // The locus needs poles, either from this same job or already at hand; after a pole error it is
  // not requested.
  r.root_locus = want_root_locus && a.root_locus && !app.root_locus_tried && (r.poles || app.pole_set);
  if (want_bode && a.bode && !app.frequency_probe_choices.empty()) {
    const bool cached = app.bode_response || app.bode_message;
    const bool current = cached && app.bode_time && snapshot_index(app, *app.bode_time) == index;
    // Another snapshot's response is not shown while this one's is computed.
    if (cached && !current) clear_bode_cache(app);
    r.bode = !current;
  }
  // While a job runs the request is simply dropped, and the next update works out the gaps afresh.
  // Past this line no job exists, so the test further up guarantees that kept_simulation is set.
  if ((!r.poles && !r.root_locus && !r.bode) || app.analysis_job) return;
  try {
    app.analysis_job = std::make_unique<AnalysisJob>(std::move(*app.kept_simulation), (*app.snapshots)[index], r,
                                                     std::exchange(app.analysis_hold, nullptr));
  } catch (const std::system_error& e) {
    app.log("Analysis aborted: " + std::string(e.what()), true);
  }
  // Needed on both paths: the Simulation was moved from, and an optional still holding it would
  // pass for a usable one.
  app.kept_simulation.reset();
}

}  // namespace

// Finds the last snapshot at or before `t` by binary search, so the snapshots must be in ascending
// time. With times 0, 0.5 and 1.0 and t = 0.7, the first later one is index 2 and the result is 1.
// A time before the first snapshot gives 0, and so does an empty list, so callers check for
// emptiness before indexing.
std::size_t snapshot_index_at(std::span<const SimulationSnapshot> snapshots, double t) {
  // The small tolerance lets a time that rounding left just under a snapshot's still select that
  // snapshot.
  const auto after = std::upper_bound(snapshots.begin(), snapshots.end(), t + 1e-12,
                                      [](double limit, const SimulationSnapshot& s) { return limit < s.time; });
  return after == snapshots.begin() ? 0 : static_cast<std::size_t>(after - snapshots.begin()) - 1;
}

// Without a selected time this is the time last analysed, so a request then stays at its snapshot.
double analysis_time(const UiState& app) { return app.selected_time.value_or(app.pole_set_time); }

// The limit counts bytes, not characters, and the ellipsis comes on top of it. In "Motor speedω1"
// the ω fills bytes 11 and 12, so the cut moves from 12 back to 11 and leaves "Motor speed" before
// the ellipsis.
std::string shortened_label(std::string_view label, std::string_view ellipsis) {
  constexpr std::size_t k_max_bytes = 12;
  if (label.size() <= k_max_bytes) return std::string(label);
  std::size_t cut = k_max_bytes;
  // A continuation byte (10xxxxxx) at the cut means a character is cut in two.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return std::string(label.substr(0, cut)) + std::string(ellipsis);
}

void update_bode_response(UiState& app) {
  if (app.frequency_probe_choices.empty()) return;
  // Collecting first may bring the Simulation back, so that the request can start a new job in the
  // same call.
  collect_analyses(app);
  request_analyses(app, false, true);
}

std::optional<std::string> crossover_list(const BodeResponse& r, bool gain) {
  const std::vector<Crossover>& all = gain ? r.gain_crossovers : r.phase_crossovers;
  // A single crossover needs no list, so nothing is returned for it.
  if (all.size() < 2) return std::nullopt;
  std::string text = std::to_string(all.size()) + (gain ? " gain crossovers: " : " phase crossovers: ");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) text += ", ";
    text += crossover_text(all[i], gain);
  }
  // The names cross over on purpose: the phase margin is read at a gain crossover, the gain margin
  // at a phase crossover.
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

// Empty means unknown, not zero: there are no poles, they belong to another snapshot than the Bode
// response, or some are unresolved and could add to the count.
std::optional<std::size_t> closed_loop_unstable_poles(const UiState& app) {
  if (!app.pole_set || !app.bode_time || !app.snapshots || app.snapshots->empty()) return std::nullopt;
  if (snapshot_index(app, app.pole_set->time) != snapshot_index(app, *app.bode_time)) return std::nullopt;
  const PoleCounts counts = count_poles(*app.pole_set);
  if (counts.unresolved > 0) return std::nullopt;
  return counts.unstable;
}

// The pointer leads into app.pole_set and is valid only until that set is replaced or cleared.
const std::string* bode_simulation_note(const UiState& app) {
  if (!app.pole_set || !app.pole_set->simulation_note || !app.bode_time || !app.snapshots || app.snapshots->empty())
    return nullptr;
  if (snapshot_index(app, app.pole_set->time) != snapshot_index(app, *app.bode_time)) return nullptr;
  return &*app.pole_set->simulation_note;
}

std::optional<std::string> missed_crossover_note(const BodeResponse& r, bool gain) {
  const std::optional<double>& missed = gain ? r.missed_gain_crossover : r.missed_phase_crossover;
  if (!missed || r.samples.empty()) return std::nullopt;
  // Relies on the samples running from the lowest to the highest frequency.
  const double lo = r.samples.front().omega, hi = r.samples.back().omega;
  return std::string(gain ? "The 0 dB gain crossover" : "The −180° phase crossover") + " at " +
         crossover_frequency_text(*missed) + " rad/s lies " + (*missed < lo ? "below" : "above") +
         " the swept range (" + crossover_frequency_text(lo) + " to " + crossover_frequency_text(hi) +
         " rad/s): no " + (gain ? "phase" : "gain") + " margin.";
}

// A job still computing for the earlier probe may deliver afterwards; take_bode_response drops its
// result because the probe ids differ.
void choose_frequency_probe(UiState& app, std::uint64_t id) {
  app.selected_frequency_probe = id;
  clear_bode_cache(app);
  app.bode_crossovers_told = false;
}

void update_pole_results(UiState& app, bool with_root_locus) {
  collect_analyses(app);
  request_analyses(app, with_root_locus, false);
}

// The poles do not depend on the gain probe, so they stay and only the locus is computed again.
void choose_gain_probe(UiState& app, std::uint64_t id) {
  app.selected_gain_probe = id;
  clear_root_locus(app);
}

void collect_analyses(UiState& app) {
  // Destroying a job joins its worker, so an abandoned one is kept until it has finished and the
  // join no longer holds up the interface.
  std::erase_if(app.abandoned_analyses, [](const std::unique_ptr<AnalysisJob>& job) { return job->finished(); });
  while (app.analysis_job) {
    std::optional<AnalysisMessage> message = app.analysis_job->poll();
    if (!message) break;
    const AnalysisRequest job = app.analysis_job->request();
    std::visit(Overloaded{
                   [&](Result<PoleSet>& poles) { take_poles(app, job, std::move(poles)); },
                   [&](Result<BodeResponse>& response) { take_bode_response(app, job, std::move(response)); },
                   [&](Result<RootLocus>& locus) { take_root_locus(app, job, std::move(locus)); },
                   [&](Simulation& sim) {
                     // This is the job's last message. Taking the Simulation back and dropping the
                     // job ends the loop and frees the way for the next request.
                     app.kept_simulation = std::move(sim);
                     app.analysis_job.reset();
                   },
               },
               *message);
  }
  // The time has moved to another snapshot, so the parts not yet begun are no longer wanted;
  // skipping them brings the Simulation back sooner.
  if (app.analysis_job && app.snapshots && !app.snapshots->empty() &&
      app.analysis_job->request().snapshot != snapshot_index(app, analysis_time(app)))
    app.analysis_job->cancel();
}

void await_analyses(UiState& app) {
  if (!app.analysis_job) return;
  // Once the worker has been joined, its messages are all in the channel, so a single collection
  // takes them up to the Simulation.
  app.analysis_job->wait();
  collect_analyses(app);
}

bool analyses_running(const UiState& app) { return app.analysis_job != nullptr; }

std::optional<std::size_t> kept_states(const UiState& app) {
  if (app.kept_simulation)
    return carried_value_bound(*app.kept_simulation);
  // The job owns the Simulation meanwhile, so the number it noted at its start is used.
  if (app.analysis_job) return app.analysis_job->states();
  return std::nullopt;
}

// Classifies the whole interval from re - error to re + error, not just the computed value. A real
// part of -0.5 with error 0.2 spans -0.7 to -0.3 and is stable; with error 0.6 it reaches 0.1, so
// the pole is unresolved.
PoleClass pole_class(const Pole& pole) {
  const double error = pole.error;
  const auto of = [](double re) {
    return re < -k_stable_limit ? PoleClass::Stable : re > k_stable_limit ? PoleClass::Unstable : PoleClass::Marginal;
  };
  const PoleClass centre = of(pole.re);
  if (error == 0) return centre;  // an exact pole, or none given
  // Written as a negation so that a NaN error lands here as well as a negative one.
  if (!(error > 0)) return PoleClass::Unresolved;
  return of(pole.re - error) == centre && of(pole.re + error) == centre ? centre : PoleClass::Unresolved;
}

// The total covers only the poles in the set; those hidden by the filter are counted apart.
PoleCounts count_poles(const PoleSet& poles) {
  PoleCounts counts;
  counts.total = poles.poles.size();
  counts.hidden = poles.hidden;
  for (const Pole& p : poles.poles) {
    switch (pole_class(p)) {
      case PoleClass::Stable: ++counts.stable; break;
      case PoleClass::Unstable: ++counts.unstable; break;
      case PoleClass::Marginal: ++counts.marginal; break;
      case PoleClass::Unresolved:
        ++counts.unresolved;
        // A NaN error leaves the value alone, because the comparison inside std::max is then
        // false.
        counts.widest_error = std::max(counts.widest_error, p.error);
        break;
    }
  }
  return counts;
}

namespace {

std::string poles_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " pole" : " poles"); }

}  // namespace

// Three poles, one of them unstable, read "3 poles (2 stable, 1 unstable)". When the filter hid
// every pole the text stops at "0 poles shown". Any unresolved pole replaces the plain ending with
// the statement that there is no verdict.
std::string pole_count_text(const PoleCounts& n) {
  std::string text = poles_text(n.total);
  if (n.hidden > 0) {
    text += " shown";
    if (n.total == 0) return text;
  }
  text += " (" + std::to_string(n.stable) + " stable, " + std::to_string(n.unstable) + " unstable";
  if (n.marginal > 0) text += ", " + std::to_string(n.marginal) + " marginal";
  if (n.unresolved > 0) return text + ", " + std::to_string(n.unresolved) + " unresolved): no stability verdict";
  return text + ")";
}

std::optional<std::string> hidden_poles_text(const PoleCounts& n, double fast_pole_threshold) {
  if (n.hidden == 0) return std::nullopt;
  std::string threshold = format_compact(fast_pole_threshold);
  // Only a leading hyphen becomes a typographic minus sign; one inside an exponent stays.
  if (threshold.starts_with('-')) threshold.replace(0, 1, "\u2212");
  return poles_text(n.hidden) + " faster than " + threshold + " rad/s hidden (Settings \u25B8 Analysis)";
}

// Leaves pole_set_time alone, since analysis_time falls back on it. With both result and error
// gone, the next request asks for the poles again.
void discard_pole_results(UiState& app) {
  app.pole_set.reset();
  app.pole_set_error.reset();
  clear_root_locus(app);
}

void discard_bode_response(UiState& app) {
  clear_bode_cache(app);
  app.bode_time.reset();
  // Lets the crossovers of the next response be logged again.
  app.bode_crossovers_told = false;
}

void abandon_analyses(UiState& app) {
  if (!app.analysis_job) return;
  app.analysis_job->cancel();
  // Moved aside rather than destroyed, because the destructor would wait for the worker.
  // collect_analyses polls only analysis_job, so nothing this job still sends reaches the state,
  // its Simulation included.
  app.abandoned_analyses.push_back(std::move(app.analysis_job));
}

// Returns the state to that of a session without a run. Unlike the release before a new run, it
// also drops the probe choices and the user's own snapshot of the traces.
void discard_run_results(UiState& app) {
  app.simulation_job.reset();  // a run still going is cancelled: its results never show
  app.block_origins.clear();
  app.scope_channels.clear();
  app.scope_traces.clear();
  app.run_traces.reset();
  app.snapshot_traces.reset();
  // Counted up rather than set back, so that a revision remembered from before still differs.
  ++app.traces_revision;
  app.snapshots.reset();
  abandon_analyses(app);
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
