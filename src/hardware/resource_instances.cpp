/*
 * Answers which peripheral instances of a chip can serve a resource type, in two passes over one
 * chip definition. Candidates are gathered first, from the catalogue type of a peripheral, its
 * categories or the pin functions, depending on the resource type. Each candidate is then tested
 * for a pin function that carries a signal it needs, so an instance without such a pin on this
 * part drops out. Nothing is kept between calls, and the registry is only read.
 */
#include "hardware/resource_instances.h"

#include <algorithm>
#include <optional>
#include <set>

namespace qv {

namespace {

bool is_timer_of_kind(std::string_view resource_type, std::string_view type_name) {
  if (resource_type == "TIM" || resource_type == "RTIC_TIMER") return type_name.size() >= 4 && type_name.starts_with("TIM_");
  if (resource_type == "TIM_GP") return type_name == "TIM_GP_16" || type_name == "TIM_GP_32";
  if (resource_type == "TIM_ADV") return type_name.starts_with("TIM_ADV");
  if (resource_type == "TIM_LITE_1CH") return type_name == "TIM_GP_16_1CH";
  // Reached for every name not tested above, so the caller must first ask is_timer_resource; a new
  // timer type has to be added to both functions.
  return type_name == "TIM_GP_16_2CH";  // "TIM_LITE_2CH"
}

bool is_timer_resource(std::string_view resource_type) {
  return resource_type == "TIM" || resource_type == "RTIC_TIMER" || resource_type == "TIM_GP" || resource_type == "TIM_ADV" ||
         resource_type == "TIM_LITE_1CH" || resource_type == "TIM_LITE_2CH";
}

std::set<std::string> candidate_instances(const HardwareDefinition& chip, std::string_view resource_type) {
  std::set<std::string> out;
  if (is_timer_resource(resource_type)) {
    for (const auto& [name, peripheral] : chip.peripherals)
      if (peripheral.type_name && is_timer_of_kind(resource_type, *peripheral.type_name)) out.insert(name);
  } else if (resource_type == "FLASH_BUS") {
    // The name QSPI given out here is turned back into QUADSPI by usable before it looks at pins,
    // so the two places must change together.
    for (const auto& [name, peripheral] : chip.peripherals)
      for (const std::string& category : peripheral.categories)
        if (category == "FLASH_BUS") out.insert(name == "QUADSPI" ? "QSPI" : name);
  } else {
    // Many pin functions belong to one instance; the set keeps one entry for each and puts them in
    // byte order.
    for (const auto& [pin, functions] : chip.pins)
      for (const PinFunction& f : functions)
        if (f.peripheral && f.name.starts_with(resource_type)) out.insert(*f.peripheral);
  }
  return out;
}

// The signal an instance must bring out on a pin to be usable: "SCK" for an SPI
// instance; for a prefix signal ("CH", "IN") any signal that begins with it counts.
struct PinSignal {
  std::string_view signal;
  std::string_view alternative;  // a second accepted signal, or empty
  bool prefix = false;
};

// None when the instance is kept untested.
std::optional<PinSignal> required_signal(std::string_view instance) {
  if (instance.starts_with("USART") || instance.starts_with("UART")) return PinSignal{"TX", "RX"};
  if (instance.starts_with("SPI")) return PinSignal{"SCK", {}};
  if (instance.starts_with("I2C")) return PinSignal{"SCL", {}};
  if (instance.starts_with("ADC")) return PinSignal{"IN", {}, true};
  if (instance.size() >= 7 && instance.starts_with("QUADSPI")) return PinSignal{"CLK", {}};
  if (instance.starts_with("TIM")) return PinSignal{"CH", {}, true};
  // LPTIM1 and LPUART1 end here, since the prefixes are matched from the first character.
  return std::nullopt;
}

bool brought_out(const HardwareDefinition& chip, std::string_view instance, const PinSignal& wanted) {
  for (const auto& [pin, functions] : chip.pins)
    for (const PinFunction& f : functions) {
      if (f.peripheral != instance) continue;
      const std::string_view name = f.name;
      // The underscore must follow the instance name directly. For TIM1, the name TIM1_CH2 leaves
      // the signal CH2, which the prefix CH accepts, while TIM1_ETR leaves ETR and does not count.
      if (name.size() <= instance.size() || !name.starts_with(instance) || name[instance.size()] != '_') continue;
      const std::string_view signal = name.substr(instance.size() + 1);
      if (wanted.prefix ? signal.starts_with(wanted.signal)
                        : signal == wanted.signal || (!wanted.alternative.empty() && signal == wanted.alternative))
        return true;
    }
  return false;
}

bool usable(const HardwareDefinition& chip, const std::string& candidate) {
  const std::string_view tested = candidate == "QSPI" ? std::string_view("QUADSPI") : std::string_view(candidate);
  if (tested.size() < 3) return true;
  const std::optional<PinSignal> wanted = required_signal(tested);
  return !wanted || brought_out(chip, tested, *wanted);
}

}  // namespace

std::vector<std::string> list_resource_instances(const HardwareRegistry& registry, std::string_view chip,
                                                 std::string_view resource_type) {
  const HardwareDefinition* definition = find_family_definition(registry, chip);
  if (!definition) return {};
  std::vector<std::string> kept;
  const std::set<std::string> candidates = candidate_instances(*definition, resource_type);
  if (resource_type == "RTIC_TIMER") {
    // Walking the fixed list keeps its order: TIM15 comes last here, whereas the byte order of the
    // candidates would put it before TIM2.
    for (const std::string_view timer : k_monotonics_timers)
      if (const auto found = candidates.find(std::string(timer)); found != candidates.end() && usable(*definition, *found))
        kept.push_back(*found);
    return kept;
  }
  for (const std::string& candidate : candidates)
    if (usable(*definition, candidate)) kept.push_back(candidate);
  return kept;
}

}  // namespace qv
