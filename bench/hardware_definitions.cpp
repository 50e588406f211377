// Reading and merging a generated set of hardware-definition files (7 families of 300
// pin functions each, 100 packages) against nlohmann::json's bare parse of the same texts.
#include <map>
#include <string>
#include <vector>

#include "base/embedded_store.h"
#include "base/json.h"
#include "hardware/hardware_registry.h"
#include "ratio.h"

namespace {

constexpr int k_families = 7;
constexpr int k_pins_per_family = 60;  // five functions each: 300 pin functions
constexpr int k_packages = 100;

// Sixteen pins share a port letter: 0 gives PA0, 16 gives PB0 and 59, the last one used, gives
// PD11. Families and packages both take their names from here, so a package's pins match its
// family's keys.
std::string pin_name(int i) { return std::string("P") + char('A' + i / 16) + std::to_string(i % 16); }

std::string family_text(int f) {
  std::string s = R"({"name": "FAM)" + std::to_string(f) + R"(", "_generated_from": "generated",
 "metadata": {"core": "Cortex-M4F", "max_clock_hz": 100000000, "packet_crate": "stm32f4", "hal_crate": "stm32f4xx-hal",
   "hal_features": ["stm32f411"], "target": "thumbv7em-none-eabihf", "flash_origin": "0x08000000",
   "ram_origin": "0x20000000", "codegen_strategy": "f4"},
 "peripherals": {)";
  // The loop declares TIM1 to TIM14 and SPI1 to SPI14; the pin loop below relies on that upper
  // bound of 14.
  for (int t = 1; t <= 14; ++t) {
    if (t > 1) s += ", ";
    s += R"("TIM)" + std::to_string(t) + R"(": {"type": "TIM_GP_16"}, "SPI)" + std::to_string(t) +
         R"(": {"type": "SPI_V1", "categories": ["FLASH_BUS"]})";
  }
  s += R"(},
 "pins": {)";
  for (int p = 0; p < k_pins_per_family; ++p) {
    if (p) s += ",\n  ";
    // Cycles through 1 to 14, so the TIM and SPI functions name peripherals declared above: pin 13
    // gets 14, pin 14 gets 1 again. Raising the modulus alone would leave references to undeclared
    // timers.
    const std::string n = std::to_string(p % 14 + 1);
    s += '"' + pin_name(p) + R"(": [{"name": "GPIO", "mode": "Input", "af": 0},
      {"name": "ADC1_IN)" + n + R"(", "peripheral": "ADC1", "channel": ")" + n + R"(", "mode": "Analog", "af": 0},
      {"name": "TIM)" + n + R"(_CH1", "peripheral": "TIM)" + n + R"(", "channel": "1", "mode": "Alternate", "af": 1},
      {"name": "SPI)" + n + R"(_SCK", "peripheral": "SPI)" + n + R"(", "mode": "Alternate", "af": 5},
      {"name": "USART2_TX", "peripheral": "USART2", "mode": "Alternate", "af": 7}])";
  }
  return s + "}}";
}

// The family is chosen by remainder and must be spelled as in family_text: package 8 belongs to
// FAM1. With 100 packages, FAM0 and FAM1 get 15 each and the other five get 14.
std::string package_text(int p) {
  std::string s = R"({"name": "PART)" + std::to_string(p) + R"(", "family": "FAM)" + std::to_string(p % k_families) +
                  R"(", "package": "LQFP64", "_generated_from": "generated",
 "memory": {"flash": {"origin": "0x08000000", "size": "512K"}, "ram": {"origin": "0x20000000", "size": "128K"}},
 "available_pins": [)";
  // Lists the first 60 down to 51 pins, depending on the last digit of p: package 9 has 51,
  // package 10 has 60 again.
  for (int i = 0; i < k_pins_per_family - p % 10; ++i) s += (i ? ", \"" : "\"") + pin_name(i) + '"';
  return s + "]}";
}

const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> set = [] {
    std::map<std::string, std::string> out;
    out["catalog/peripherals.json"] =
        R"({"timers": {"TIM_GP_16": {"type": "Timer", "bit_depth": 16, "channels": 4}},
            "interfaces": {"SPI_V1": {"type": "SPI"}, "QUADSPI_V1": {"type": "QUADSPI"}}})";
    for (int f = 0; f < k_families; ++f) out["families/FAM" + std::to_string(f) + ".json"] = family_text(f);
    for (int p = 0; p < k_packages; ++p) out["packages/PART" + std::to_string(p) + ".json"] = package_text(p);
    return out;
  }();
  return set;
}

// The entries hold bare pointers into the strings of files(), and the result points into this
// vector; both are static and unchanged once built, so the pointers stay valid for every
// iteration. The second byte pointer is one past the end of the text.
qv::EmbeddedStore store() {
  static const std::vector<qv::EmbeddedEntry> entries = [] {
    std::vector<qv::EmbeddedEntry> out;
    for (const auto& [path, text] : files()) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      out.push_back({path.c_str(), bytes, bytes + text.size()});
    }
    return out;
  }();
  return {entries.data(), entries.size()};
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [path, text] : files()) {
      auto v = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(v);
    }
  }
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_ReadAndMerge(benchmark::State& state) {
  for (auto _ : state) {
    qv::HardwareRegistry registry = qv::HardwareRegistry::from_embedded(store());
    // Each package must yield one definition; without this check, a registry that dropped files
    // would pass as a fast one.
    if (registry.definitions.size() != k_packages) state.SkipWithError("a definition is missing");
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_ReadAndMerge)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_ReadAndMerge", "BM_NlohmannParse", 3.0);

}  // namespace

QV_BENCH_MAIN()
