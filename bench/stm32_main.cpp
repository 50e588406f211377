// The firmware main source (generate_stm32_main: the model code, then the RTIC
// application with its peripheral plan, init, hardware sync, periodic task and
// telemetry) of the generated 2,000-block project (codegen_project.h) with 100
// hardware blocks on its main sheet, against the compact model code alone
// (emit_generated_code) of the same simulation. Binary telemetry with a
// RealTimeMonitor's figures; flattening and building the simulation happen before
// timing.
//
// The hardware blocks: DigitalOut and DigitalIn in turn on the 48 pins PA0…PC15 of an
// STM32F446RETx, so the later half repeats pins and the plan reports those.
#include "codegen_project.h"
#include "platforms/stm32/firmware_main.h"
#include "ratio.h"

namespace {

using namespace qv;
using namespace qv::bench::codegen_project;

constexpr int k_hardware_blocks = 100;

Project firmware_project() {
  Project project = generated_project();
  Block settings = new_block(project, "ProjectSettings", 10, 10);
  settings.parameter_values["chip_model"] = ParameterValue::string_value("STM32F446RETx");
  project.main_sheet().blocks.push_back(std::move(settings));
  for (int n = 0; n < k_hardware_blocks; ++n) {
    const std::string pin = std::string("P") + "ABC"[n / 16 % 3] + std::to_string(n % 16);
    Block block = new_block(project, n % 2 == 0 ? "DigitalOut" : "DigitalIn", 50 + static_cast<float>(n % 10) * 30,
                            120 + static_cast<float>(n / 10) * 20);
    block.parameter_values["pin"] = ParameterValue::string_value(pin);
    project.main_sheet().blocks.push_back(std::move(block));
  }
  return project;
}

const Fixture& firmware_fixture() {
  static const Fixture f(firmware_project());
  return f;
}

Stm32ExportSettings firmware_settings() {
  Stm32ExportSettings settings;
  settings.reporting_format = ReportingFormat::Binary;
  settings.timing = TimingTracking{};
  return settings;
}

void BM_Stm32Main(benchmark::State& state) {
  const Fixture& f = firmware_fixture();
  const Stm32ExportSettings settings = firmware_settings();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<std::string> text =
        generate_stm32_main(f.simulation, settings, IntegrationMethod::RK4, false, &f.flat.block_origins, std::nullopt);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Stm32Main)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FirmwareModelCode(benchmark::State& state) { time_compact_model_code(state, firmware_fixture(), false); }
BENCHMARK(BM_FirmwareModelCode)->Unit(benchmark::kMillisecond)->MinTime(2);

QV_RATIO("BM_Stm32Main/min_time:2.000", "BM_FirmwareModelCode/min_time:2.000", 1.5);

}  // namespace

QV_BENCH_MAIN()
