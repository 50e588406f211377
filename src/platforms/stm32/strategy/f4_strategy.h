// The code strategy of the STM32F4 families: crate stm32f4xx_hal with the embedded_hal
// 1.0 PWM trait. Clocks are frozen from the constrained RCC, PWM channels are Option
// values made from pwm_hz timers, and every channel of a timer gets a field.
#pragma once

#include "platforms/stm32/strategy/codegen_strategy.h"

namespace qv {

class F4Strategy final : public CodegenStrategy {
 public:
  std::string_view hal_crate_name() const override;
  std::string_view pac_path() const override;
  void emit_crate_imports(std::string& out) const override;
  void emit_app_imports(std::string& out, PeripheralUse use) const override;

  std::string adc_type(std::string_view adc) const override;
  std::string gpio_pin_type(char port, std::string_view number, GpioPinKind kind) const override;
  std::string pwm_channel_type(std::string_view timer, std::size_t channel_index, bool complementary,
                               std::string_view output_type) const override;
  // One field per channel of each timer, pin or not; more than four channels count as four.
  void emit_resource_fields(std::string& out, std::span<const PwmTimerPlan> timers) const override;
  std::string pwm_resource_type(std::string_view timer, std::size_t channel_index, bool complementary,
                                std::string_view output_type) const override;
  void emit_pwm_duty_update(std::string& out, std::string_view field, std::string_view duty,
                            float full_scale) const override;
  std::string_view no_pin_type() const override;

  void emit_rcc_constrain(std::string& out) const override;  // nothing: emit_rcc_setup constrains
  void emit_gpio_split(std::string& out, char port) const override;
  void emit_adc_init(std::string& out, std::string_view adc) const override;
  void emit_rcc_setup(std::string& out, const ClockRequest& clock) const override;
  // First every timer's pwm_hz line, then per timer its pin lines and its channels; a
  // later channel plan on the same channel replaces the earlier pin. A speed above 3 is "Low".
  void emit_pwm_setup(std::string& out, std::string& init, std::span<const PwmTimerPlan> timers,
                      const HardwareRegistry& registry, std::string_view chip) const override;
  void emit_adc_common_setup(std::string& out, std::span<const AdcCommonEntry> adcs) const override;  // nothing
  void emit_adc_read(std::string& out, std::string_view field, std::string_view pin) const override;
  void emit_mono_freq(std::string& out, float system_clock_mhz) const override;
};

extern const F4Strategy f4_strategy;

}  // namespace qv
