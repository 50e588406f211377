// The code strategy of the STM32G4 families: crate stm32g4xx_hal. The system clock runs
// from the 16 MHz HSI through the PLL at 32, 64, 96, 128, 144 or 160 MHz, else from the
// HSI itself; ADCs are claimed from ADC12_COMMON; PWM channels are plain Pwm values made
// from their pins, declared only for the channels the plan names. Complementary outputs
// are not supported: they become a compile_error! line in the generated source.
#pragma once

#include <vector>

#include "platforms/stm32/strategy/codegen_strategy.h"

namespace qv {

class G4Strategy final : public CodegenStrategy {
 public:
  std::string_view hal_crate_name() const override;
  std::string_view pac_path() const override;
  void emit_crate_imports(std::string& out) const override;
  void emit_app_imports(std::string& out, PeripheralUse use) const override;

  std::string adc_type(std::string_view adc) const override;
  std::string gpio_pin_type(char port, std::string_view number, GpioPinKind kind) const override;
  // The complementary flag and output type do not change the type.
  std::string pwm_channel_type(std::string_view timer, std::size_t channel_index, bool complementary,
                               std::string_view output_type) const override;
  // One field per used_channel_indices entry of each timer, resolved or not.
  void emit_resource_fields(std::string& out, std::span<const PwmTimerPlan> timers) const override;
  std::string pwm_resource_type(std::string_view timer, std::size_t channel_index, bool complementary,
                                std::string_view output_type) const override;
  void emit_pwm_duty_update(std::string& out, std::string_view field, std::string_view duty,
                            float full_scale) const override;
  std::string_view no_pin_type() const override;

  void emit_rcc_constrain(std::string& out) const override;
  void emit_gpio_split(std::string& out, char port) const override;
  void emit_adc_init(std::string& out, std::string_view adc) const override;  // nothing: claimed in common setup
  void emit_rcc_setup(std::string& out, const ClockRequest& clock) const override;
  // Per timer: its resolved channel pins and channels in channel order, or one
  // compile_error! line for a complementary output or when no pin resolves.
  void emit_pwm_setup(std::string& out, std::string& init, std::span<const PwmTimerPlan> timers,
                      const HardwareRegistry& registry, std::string_view chip) const override;
  void emit_adc_common_setup(std::string& out, std::span<const AdcCommonEntry> adcs) const override;
  void emit_adc_read(std::string& out, std::string_view field, std::string_view pin) const override;
  void emit_mono_freq(std::string& out, float system_clock_mhz) const override;
};

extern const G4Strategy g4_strategy;

// The 0-based channels that a timer's non-complementary signals name, ascending,
// without repeats; signals without a channel number are passed over.
std::vector<std::size_t> used_channel_indices(const PwmTimerPlan& timer);

}  // namespace qv
