/*
 * Picks the code generator for a chip and holds the parsing rules the generators share. The
 * chooser looks the chip's family definition up in the registry and hands back one of two
 * long-lived strategy objects. While such a strategy writes PWM code, it resolves each planned
 * signal and pin against the same definition, which yields port, pin number, channel and alternate
 * function. Channel numbers in signals are 1-based, results are 0-based, and bad input gives an
 * empty result instead of an error.
 */
#include "platforms/stm32/strategy/codegen_strategy.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/text.h"

namespace qv {

const CodegenStrategy& choose_codegen_strategy(std::string_view chip, const HardwareRegistry& registry) {
  const HardwareDefinition* definition = find_family_definition(registry, chip);
  if (definition && definition->metadata && definition->metadata->codegen_strategy == "g4") return g4_strategy();
  return f4_strategy();
}

std::string CodegenStrategy::hal_gpio_pin_type(std::string_view hal, char port, std::string_view number,
                                               GpioPinKind kind) {
  // For hal "stm32f4xx_hal", port 'A' and number "5", a digital input gives
  // "stm32f4xx_hal::gpio::PA5<Input>".
  std::string type = std::string(hal) + "::gpio::P" + port + std::string(number);
  switch (kind) {
    case GpioPinKind::AnalogInput: return type + "<Analog>";
    case GpioPinKind::DigitalInput: return type + "<Input>";
    case GpioPinKind::OutputOpenDrain: return type + "<Output<OpenDrain>>";
    case GpioPinKind::OutputPushPull: break;
  }
  return type + "<Output<PushPull>>";
}

std::optional<std::size_t> signal_channel_index(std::string_view signal) {
  const std::size_t ch = signal.rfind("CH");
  if (ch == std::string_view::npos) return std::nullopt;
  // "TIM1_CH2N" leaves "2N", then "2", and returns 1.
  std::string_view digits = signal.substr(ch + 2);
  while (digits.ends_with('N')) digits.remove_suffix(1);
  // std::from_chars accepts no plus sign, so one is removed here; a second one still fails the
  // parse.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The end check refuses trailing text such as "1x"; refusing 0 keeps the subtraction below from
  // wrapping round.
  if (error != std::errc{} || end != digits.data() + digits.size() || number == 0) return std::nullopt;
  return number - 1;
}

std::vector<std::size_t> used_channel_indices(const PwmTimerPlan& timer) {
  std::vector<std::size_t> indices;
  for (const PwmChannelPlan& channel : timer.channels) {
    if (channel.signal.ends_with('N')) continue;
    if (const std::optional<std::size_t> index = signal_channel_index(channel.signal)) indices.push_back(*index);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

std::optional<TimerChannelPin> find_timer_channel(const HardwareRegistry& registry, std::string_view chip,
                                                  std::string_view signal, std::string_view pin,
                                                  std::uint8_t default_af) {
  // The port is the second character and the number starts at the third, so shorter names have
  // nothing to split.
  if (pin.size() < 3) return std::nullopt;
  const HardwareDefinition* definition = find_family_definition(registry, chip);
  if (!definition) return std::nullopt;
  const auto functions = definition->pins.find(std::string(pin));
  if (functions == definition->pins.end()) return std::nullopt;

  const PinFunction* match = nullptr;
  for (const PinFunction& function : functions->second) {
    if (!function.channel) continue;
    const std::string_view peripheral = function.peripheral ? std::string_view(*function.peripheral) : "";
    const std::string_view channel = *function.channel;
    // "{peripheral}_CH{channel}" without building it
    if (signal.size() == peripheral.size() + 3 + channel.size() && signal.starts_with(peripheral) &&
        signal.substr(peripheral.size(), 3) == "_CH" && signal.ends_with(channel)) {
      match = &function;
      break;
    }
  }
  if (!match) return std::nullopt;

  // A match alone is not enough: a channel text without a valid number, such as "ETR", is refused
  // here.
  const std::optional<std::size_t> index = signal_channel_index(signal);
  if (!index) return std::nullopt;
  TimerChannelPin result;
  result.pin = pin;
  result.port = to_lower_ascii(pin.substr(1, 1));
  result.number = pin.substr(2);
  result.channel_index = *index;
  result.complementary = signal.ends_with('N');
  result.af = match->af.value_or(default_af);
  return result;
}

std::uint32_t truncate_to_u32(double value) {
  if (!(value > 0)) return 0;  // NaN too
  // Casting a double outside the u32 range is undefined behaviour in C++, so the bound is tested
  // before the cast.
  if (value >= 4294967296.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace qv
