// Per-family source fragments of the STM32 firmware: everything in the generated main
// source that differs between STM32F4 (stm32f4xx_hal) and STM32G4 (stm32g4xx_hal)
// boards. A strategy holds no state; each family has one shared instance, chosen once
// per export with choose_codegen_strategy and passed by reference.
//
// Operations named emit_* append finished lines (indentation and line feeds included)
// to a text owned by the caller; the others return a type or path text. None fails:
// what cannot be generated is left out, or (G4) becomes a compile_error! line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/hardware_registry.h"
#include "platforms/stm32/peripheral_plan.h"

namespace qv {

// ---- Records crossing the interface ----

// How a GPIO pin is used; the application emitter derives it from its pin plan.
enum class GpioPinKind : std::uint8_t { OutputPushPull = 0, OutputOpenDrain = 1, AnalogInput = 2, DigitalInput = 3 };

// Which kinds of peripheral the application uses; decides the `use` lines.
struct PeripheralUse {
  bool adc_used = false;
  bool gpio_used = false;
  bool pwm_used = false;
};

// The clock the firmware asks for, in whole MHz (see truncate_to_u32).
struct ClockRequest {
  std::uint32_t hse_mhz = 0;     // HSE oscillator
  std::uint32_t sysclk_mhz = 0;  // wanted system clock
  bool require_pll48clk = false;
};

// A timer channel output resolved on a pin (find_timer_channel).
struct TimerChannelPin {
  std::string pin;                // "PA8", as given
  std::string port;               // the port letter in lower case: "a"
  std::string number;             // the pin name from its third character on: "8"
  std::size_t channel_index = 0;  // 0 for CH1
  bool complementary = false;     // a CHxN output
  std::uint8_t af = 0;            // alternate-function number

  bool operator==(const TimerChannelPin&) const = default;
};

// ---- The interface ----

class CodegenStrategy {
 public:
  virtual ~CodegenStrategy() = default;

  // Crate and imports
  virtual std::string_view hal_crate_name() const = 0;  // the HAL crate as a Rust path
  virtual std::string_view pac_path() const = 0;        // `device` of the #[app] attribute
  virtual void emit_crate_imports(std::string& out) const = 0;
  virtual void emit_app_imports(std::string& out, PeripheralUse use) const = 0;

  // Resource types and fields
  virtual std::string adc_type(std::string_view adc) const = 0;
  virtual std::string gpio_pin_type(char port, std::string_view number, GpioPinKind kind) const = 0;
  virtual std::string pwm_channel_type(std::string_view timer, std::size_t channel_index, bool complementary,
                                       std::string_view output_type) const = 0;
  // The PWM channel fields of HardwareResources.
  virtual void emit_resource_fields(std::string& out, std::span<const PwmTimerPlan> timers) const = 0;
  virtual std::string pwm_resource_type(std::string_view timer, std::size_t channel_index, bool complementary,
                                        std::string_view output_type) const = 0;
  // Sets the duty of the PWM field `field` from the float expression `duty`, full duty at `full_scale`.
  virtual void emit_pwm_duty_update(std::string& out, std::string_view field, std::string_view duty,
                                    float full_scale) const = 0;
  virtual std::string_view no_pin_type() const = 0;

  // Peripheral initialisation, in the order the init function calls them
  virtual void emit_rcc_constrain(std::string& out) const = 0;
  virtual void emit_gpio_split(std::string& out, char port) const = 0;
  virtual void emit_adc_init(std::string& out, std::string_view adc) const = 0;
  virtual void emit_rcc_setup(std::string& out, const ClockRequest& clock) const = 0;
  // Timers, channel pins and channels to `out`; the "            {}_{}: {}," initialisers of
  // the PWM fields to `init`. Pins are resolved with find_timer_channel on `chip`.
  virtual void emit_pwm_setup(std::string& out, std::string& init, std::span<const PwmTimerPlan> timers,
                              const HardwareRegistry& registry, std::string_view chip) const = 0;
  virtual void emit_adc_common_setup(std::string& out, std::span<const AdcCommonEntry> adcs) const = 0;
  // One conversion of the ADC field `field` on the analog pin `pin` (lower case) into `sample`.
  virtual void emit_adc_read(std::string& out, std::string_view field, std::string_view pin) const = 0;
  // Defines `mono_freq`, the monotonic timer's frequency in Hz.
  virtual void emit_mono_freq(std::string& out, float system_clock_mhz) const = 0;

 protected:
  // "{hal}::gpio::P{port}{number}<{mode}>": how both HAL crates name a configured pin.
  static std::string hal_gpio_pin_type(std::string_view hal, char port, std::string_view number, GpioPinKind kind);
};

// ---- The two strategies ----

// STM32F4 (stm32f4xx_hal): clocks frozen from the constrained RCC; PWM channels are Option
// values from pwm_hz timers, one field per channel of a timer (more than four count as
// four); a later channel plan on the same channel replaces the earlier pin; a speed
// above 3 is "Low".
const CodegenStrategy& f4_strategy();
// STM32G4 (stm32g4xx_hal): system clock from the 16 MHz HSI through the PLL at 32, 64, 96,
// 128, 144 or 160 MHz, else the HSI itself; ADCs claimed from ADC12_COMMON; plain Pwm
// channels, fields only for used_channel_indices; a complementary output or a timer
// without a resolvable pin becomes a compile_error! line.
const CodegenStrategy& g4_strategy();

// ---- Choice ----

// G4 when the definition of `chip` (find_family_definition) has metadata whose
// codegen_strategy is exactly "g4"; F4 in every other case, an unknown chip included.
const CodegenStrategy& choose_codegen_strategy(std::string_view chip,
                                               const HardwareRegistry& registry = global_hardware_registry());

// ---- Shared rules ----

// The pin `pin` of `chip` carrying the timer output `signal` ("TIM1_CH1", "TIM1_CH1N"):
// the first pin function whose "{peripheral}_CH{channel}" equals the signal; the number
// after the signal's last "CH" (trailing "N"s stripped, "+" allowed, 0 refused) gives the
// channel; the function's `af`, else `default_af`. None when the chip, the pin, a match or
// a channel number is missing.
std::optional<TimerChannelPin> find_timer_channel(const HardwareRegistry& registry, std::string_view chip,
                                                  std::string_view signal, std::string_view pin,
                                                  std::uint8_t default_af);

// The 0-based channel of a timer output signal: the decimal number after its last "CH",
// trailing "N"s removed, an optional leading "+"; none for no "CH", any other character,
// 0, or a number beyond the machine word.
std::optional<std::size_t> signal_channel_index(std::string_view signal);

// The 0-based channels that a timer's non-complementary signals name, ascending,
// without repeats; signals without a channel number are passed over.
std::vector<std::size_t> used_channel_indices(const PwmTimerPlan& timer);

// A frequency in the generated code: the fraction dropped; negative and NaN give 0, and
// values beyond the range the largest u32.
std::uint32_t truncate_to_u32(double value);

}  // namespace qv
