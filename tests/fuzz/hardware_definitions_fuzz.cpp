// Hardware-definition files: any text reads as each kind of record or fails with a
// message, and a family that reads either validates or names its code strategy.
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "hardware/hardware_records.h"

namespace qv::fuzz {

std::vector<std::string> seeds() {
  // Every input goes through all four readers, so a seed carries no mark of its kind, and a new
  // one can be added anywhere in the list.
  return {
      R"({"timers": {"TIM_GP_16": {"type": "Timer", "bit_depth": 16, "channels": 4}}, "interfaces": {}})",
      R"({"name": "STM32F411", "_generated_from": "x", "metadata": {"core": "Cortex-M4F", "max_clock_hz": 100000000,
          "codegen_strategy": "f4"}, "peripherals": {"TIM2": {"type": "TIM_GP_32", "categories": []}},
          "pins": {"PA0": [{"name": "GPIO", "mode": "Input", "af": 0}, {"name": "ADC1_IN0", "mode": {"Analog": null}}]}})",
      R"({"name": "STM32F411CE", "family": "STM32F411", "package": "UFQFPN48", "available_pins": ["PA0"],
          "memory": {"flash": {"origin": "0x08000000", "size": "512K"}, "ram": {"origin": "0x20000000", "size": "128K"}}})",
      R"({"name": "X", "pins": {}, "peripherals": {"SPI1": {"channel_count": null, "type_name": "SPI_V1"}}, "has_quadspi": true})",
  };
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  // The length comes from `size`, as the fuzzer's bytes have no terminating zero and may hold
  // zeros inside.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_catalog(text);
  (void)read_package_definition(text);
  (void)read_hardware_definition(text);
  if (Result<FamilyDefinition> family = read_family_definition(text)) {
    const Status valid = validate_family_definition(*family);
    // The reason is matched by a word in the message, so a validation error about the code
    // strategy has to keep naming codegen_strategy. The order matters too: error() is asked only
    // once ok() is false.
    fuzz::check(valid.ok() || valid.error().find("codegen_strategy") != std::string::npos,
                "a family fails validation for another reason than its code strategy");
  }
  return 0;
}
