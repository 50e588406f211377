// The RTIC application of a firmware model for the init and synchronisation tests:
// the simulation, its context and the application on TESTCHIP, and a code strategy
// that records its calls in place of a family's lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "codegen/context.h"
#include "platforms/firmware_fixture.h"
#include "platforms/stm32/rtic_app.h"

namespace qv::test {

// Owns the settings, simulation and context that an RticApp is made from, and renders the init or
// sync text on request. Each request makes a new app from the same members, so one object can
// serve several strategies in turn.
class FirmwareApp {
 public:
  explicit FirmwareApp(const FirmwareModel& model, Stm32ExportSettings settings = {},
                       IntegrationMethod method = IntegrationMethod::Euler, bool desktop_context = false)
      : settings_(std::move(settings)), method_(method), simulation_(model.simulate(0.001f, method)),
        context_(CodegenContext::create(simulation_, false, desktop_context)) {
    // EXPECT, because gtest's ASSERT macros return and cannot be used in a constructor. The error
    // is asked for only when there is no context.
    EXPECT_TRUE(context_.ok()) << (context_.ok() ? "" : context_.error());
    // Reads the member, as the parameter has been moved from. Both ImmediateGrouped and Deferred
    // set the flag, and it has to be set before app() passes the context on.
    context_->deferred_outputs = settings_.output_timing != OutputTiming::Immediate;
  }

  RticApp app(const CodegenStrategy& strategy = f4_strategy(), bool auditable = false) const {
    // Static, so the registry is built on the first call, shared by later ones, and outlives the
    // app returned here.
    static const HardwareRegistry hardware = firmware_hardware();
    return make_rtic_app(simulation_, settings_, *context_, strategy, "TESTCHIP", method_, auditable, hardware);
  }
  std::string init(const CodegenStrategy& strategy = f4_strategy(), bool auditable = false) const {
    std::string out;
    emit_rtic_init(out, app(strategy, auditable));
    return out;
  }
  std::string sync(const CodegenStrategy& strategy = f4_strategy()) const {
    std::string out;
    emit_hardware_sync(out, app(strategy));
    return out;
  }

  const Simulation& simulation() const { return simulation_; }
  const CodegenContext& context() const { return *context_; }

 private:
  // Members are initialised in the order declared here, whatever the constructor's list says: the
  // context is created from the simulation, so it has to stay below it.
  Stm32ExportSettings settings_;
  IntegrationMethod method_;
  Simulation simulation_;
  Result<CodegenContext> context_;
};

// Writes one marker line per call ("<gpio_split A>") and keeps the records it is handed.
class RecordingStrategy final : public CodegenStrategy {
 public:
  // Names and types are fixed words whatever the arguments, and the import and resource-field
  // emitters write nothing, so calls to those leave no trace in the output.
  std::string_view hal_crate_name() const override { return "hal"; }
  std::string_view pac_path() const override { return "hal::pac"; }
  void emit_crate_imports(std::string&) const override {}
  void emit_app_imports(std::string&, PeripheralUse) const override {}
  std::string adc_type(std::string_view) const override { return "Adc"; }
  std::string gpio_pin_type(char, std::string_view, GpioPinKind) const override { return "Pin"; }
  std::string pwm_channel_type(std::string_view, std::size_t, bool, std::string_view) const override { return "Pwm"; }
  void emit_resource_fields(std::string&, std::span<const PwmTimerPlan>) const override {}
  std::string pwm_resource_type(std::string_view, std::size_t, bool, std::string_view) const override { return "Pwm"; }
  void emit_pwm_duty_update(std::string& out, std::string_view field, std::string_view duty,
                            float full_scale) const override {
    // std::to_string prints a float with six decimals: a full scale of 4 appears as 4.000000.
    out += "<duty " + std::string(field) + " " + std::string(duty) + " " + std::to_string(full_scale) + ">\n";
  }
  std::string_view no_pin_type() const override { return "NoPin"; }
  void emit_rcc_constrain(std::string& out) const override { out += "<rcc_constrain>\n"; }
  void emit_gpio_split(std::string& out, char port) const override { out += "<gpio_split " + std::string(1, port) + ">\n"; }
  void emit_adc_init(std::string& out, std::string_view adc) const override {
    out += "<adc_init " + std::string(adc) + ">\n";
  }
  void emit_rcc_setup(std::string& out, const ClockRequest& clock) const override {
    out += "<rcc_setup>\n";
    // Only the latest request is kept; before the first call clock() gives a default one.
    clock_ = clock;
  }
  void emit_pwm_setup(std::string& out, std::string& init, std::span<const PwmTimerPlan> timers,
                      const HardwareRegistry&, std::string_view chip) const override {
    // The count goes to `out`, the line for each timer to `init`. Without timers the marker reads
    // 0 and `init` is unchanged.
    out += "<pwm_setup " + std::to_string(timers.size()) + " " + std::string(chip) + ">\n";
    for (const PwmTimerPlan& timer : timers) init += "            <pwm " + timer.instance + ">\n";
  }
  void emit_adc_common_setup(std::string& out, std::span<const AdcCommonEntry> adcs) const override {
    out += "<adc_common " + std::to_string(adcs.size()) + ">\n";
    // A span does not own its entries, so they are copied to be readable after the call, replacing
    // those of an earlier one.
    adc_common_ = {adcs.begin(), adcs.end()};
  }
  void emit_adc_read(std::string& out, std::string_view field, std::string_view pin) const override {
    out += "<adc_read " + std::string(field) + " " + std::string(pin) + ">\n";
  }
  void emit_mono_freq(std::string& out, float) const override { out += "<mono_freq>\n"; }

  const ClockRequest& clock() const { return clock_; }
  const std::vector<AdcCommonEntry>& adc_common() const { return adc_common_; }

 private:
  // Mutable because the emitters that fill these records are const in the interface.
  mutable ClockRequest clock_;
  mutable std::vector<AdcCommonEntry> adc_common_;
};

// The line of `text` that contains `part`, without its line feed; "" when none does.
inline std::string line_with(const std::string& text, std::string_view part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return "";
  // On the first line rfind finds nothing and returns npos, which wraps to 0 when 1 is added. For
  // "ab\ncd\n" and "d", `at` is 4 and `begin` is 3, which gives "cd".
  const std::size_t begin = text.rfind('\n', at) + 1;
  // When no line feed follows, the length is huge and substr stops at the end of the text.
  return text.substr(begin, text.find('\n', at) - begin);
}

}  // namespace qv::test
