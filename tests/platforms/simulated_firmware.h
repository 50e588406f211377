// The RTIC application of a simulation for given export settings, assembled as
// generate_stm32_main assembles it (a model without ProjectSettings block: chip
// "Unknown", F4 strategy); for the tests of the application's sections.
//
//   const SimulatedFirmware firmware(model.simulate(), firmware_settings(ReportingFormat::Binary));
//   const std::string task = firmware.section(emit_periodic_task);
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "codegen/codegen_fixture.h"
#include "platforms/stm32/firmware_main.h"
#include "platforms/stm32/rtic_app.h"

namespace qv::test {

inline Stm32ExportSettings firmware_settings(ReportingFormat format, std::optional<TimingTracking> timing = {},
                                             OutputTiming output_timing = OutputTiming::Immediate) {
  Stm32ExportSettings settings;
  settings.reporting_format = format;
  settings.timing = timing;
  settings.output_timing = output_timing;
  return settings;
}

class SimulatedFirmware {
 public:
  SimulatedFirmware(Simulation simulation, Stm32ExportSettings settings,
                    IntegrationMethod method = IntegrationMethod::Euler)
      : simulation_(std::move(simulation)), settings_(std::move(settings)), context_(context_of(simulation_)),
        app_(make(simulation_, settings_, context_, method)) {}

  const RticApp& app() const { return app_; }
  const CodegenContext& context() const { return context_; }

  // The text one section writer appends.
  template <class Section>
  std::string section(Section write) const {
    std::string out;
    write(out, app_);
    return out;
  }

 private:
  static RticApp make(const Simulation& simulation, const Stm32ExportSettings& settings, CodegenContext& context,
                      IntegrationMethod method) {
    context.deferred_outputs = settings.output_timing != OutputTiming::Immediate;
    context.monotonic_type = rtic_names(settings).monotonic_type;
    return make_rtic_app(simulation, settings, context, f4_strategy(), firmware_chip_model(simulation), method,
                         false);
  }

  Simulation simulation_;
  Stm32ExportSettings settings_;
  CodegenContext context_;
  RticApp app_;
};

}  // namespace qv::test
