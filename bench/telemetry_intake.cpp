// The telemetry intake filing 10,000 frames of 20 columns (18 block ports and two
// timing figures, 5 ms apart, so that the 30 s trace window cuts), against appending
// the same (time, value) samples to one plain vector per column.
#include <string>
#include <vector>

#include "control/telemetry_intake.h"
#include "ratio.h"

namespace {

constexpr std::size_t k_frames = 10'000;
constexpr std::size_t k_signals = 18;
constexpr double k_period = 0.005;  // seconds: 50 s of stream

qv::Project project() {
  qv::Project p;
  for (std::size_t i = 0; i < k_signals; ++i) {
    qv::Block b;
    b.id = qv::make_object_id(i + 1);
    b.parameter_values["label"] = qv::ParameterValue::string_value("PID" + std::to_string(i));
    p.main_sheet().blocks.push_back(std::move(b));
  }
  return p;
}

std::vector<qv::TelemetryFrame> frames() {
  std::vector<qv::TelemetryFrame> out(k_frames);
  for (std::size_t f = 0; f < k_frames; ++f) {
    out[f].time = static_cast<double>(f) * k_period;
    for (std::size_t c = 0; c < k_signals; ++c)
      out[f].values.emplace_back("PID" + std::to_string(c) + (c % 2 ? ".u" : ".y"), 0.25 * static_cast<double>(f + c));
    out[f].values.emplace_back("exec_us", 37.0);
    out[f].values.emplace_back("adc_stall_us", 1.5);
  }
  return out;
}

// Made before any timing starts.
const qv::Project k_project = project();
const std::vector<qv::TelemetryFrame> k_frames_sent = frames();

void BM_AppendToVectors(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::vector<qv::TraceSample>> columns(k_frames_sent.front().values.size());
    for (const qv::TelemetryFrame& frame : k_frames_sent)
      for (std::size_t c = 0; c < frame.values.size(); ++c) columns[c].push_back({frame.time, frame.values[c].second});
    benchmark::DoNotOptimize(columns.data());
  }
}
BENCHMARK(BM_AppendToVectors)->Unit(benchmark::kMillisecond);

void BM_TelemetryIntake(benchmark::State& state) {
  qv::UiState app;
  auto [sender, receiver] = qv::make_channel<qv::TelemetryFrame>();
  app.telemetry_receiver = std::move(receiver);
  for (auto _ : state) {
    state.PauseTiming();
    qv::discard_live_data(app);  // as a Program does
    for (const qv::TelemetryFrame& frame : k_frames_sent) sender.send(frame);
    state.ResumeTiming();
    qv::telemetry_intake(app, k_project, k_project.main_sheet_id);
    benchmark::DoNotOptimize(app.scope_traces);
  }
}
BENCHMARK(BM_TelemetryIntake)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_TelemetryIntake", "BM_AppendToVectors", 4.0);

}  // namespace

QV_BENCH_MAIN()
