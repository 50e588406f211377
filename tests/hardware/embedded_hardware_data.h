// The compiled-in hardware definitions as documented: the catalogue, the seven families
// and the 24 packages, written as tables the tests hold the files against.
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

// "PA0-PA3 PH1" → PA0, PA1, PA2, PA3, PH1; instance names read the same ("SPI1-SPI3").
inline std::vector<std::string> expand_names(std::string_view ranges) {
  // Names come out in the order written and repeats are kept, so callers can compare the result as
  // an ordered list.
  std::vector<std::string> names;
  std::istringstream in{std::string(ranges)};
  for (std::string token; in >> token;) {
    const std::size_t dash = token.find('-');
    if (dash == std::string::npos) {
      names.push_back(token);
      continue;
    }
    // For "SPI1-SPI3" the dash is at 4, so `first` is "SPI1".
    const std::string first = token.substr(0, dash);
    // Cuts only the trailing digits, so a digit inside the name stays in the prefix: "I2C1" gives
    // "I2C", not "I".
    const std::string prefix = first.substr(0, first.find_last_not_of("0123456789") + 1);
    // Skips as many characters after the dash as the prefix is long, without comparing them. The
    // right end must therefore repeat the prefix: "SPI1-SPI3" reads from position 4 + 1 + 3 and
    // gets 3, while a bare "SPI1-3" would be cut in the wrong place.
    const int last = std::stoi(token.substr(dash + 1 + prefix.size()));
    // Both ends are included, and an upper number below the lower one adds nothing. "PB12-PB15"
    // gives PB12, PB13, PB14 and PB15.
    for (int n = std::stoi(first.substr(prefix.size())); n <= last; ++n) names.push_back(prefix + std::to_string(n));
  }
  return names;
}

// One expected peripheral type. `timer` tells the tests which of the catalogue's two maps to look
// in; the interface rows leave bit depth and channels empty, which must match an absent value in
// the file, not a zero.
struct CatalogueRow {
  bool timer;  // else an interface
  const char* name;
  const char* type;
  std::optional<std::uint8_t> bit_depth;
  std::optional<std::uint64_t> channels;
  std::vector<std::string> capabilities;
};

// Built on the first call and kept for the rest of the program, so the reference may be held. The
// catalogue test also pins five timers and four interfaces, so a new row needs those counts
// changed too. ADC_V1, which the family tables name, has no row here.
inline const std::vector<CatalogueRow>& catalogue_rows() {
  static const std::vector<CatalogueRow> rows = {
      {true, "TIM_GP_16", "Timer", 16, 4, {"InputCapture", "OutputCompare", "PWM"}},
      {true, "TIM_ADV_16", "Timer", 16, 4, {"InputCapture", "OutputCompare", "PWM", "DeadTime", "BreakInput"}},
      {true, "TIM_GP_32", "Timer", 32, 4, {"InputCapture", "OutputCompare", "PWM"}},
      {true, "TIM_GP_16_2CH", "Timer", 16, 2, {"InputCapture", "OutputCompare", "PWM"}},
      {true, "TIM_GP_16_1CH", "Timer", 16, 1, {"InputCapture", "OutputCompare", "PWM"}},
      {false, "SPI_V1", "SPI", std::nullopt, std::nullopt, {"FullDuplex", "HalfDuplex", "Simplex"}},
      {false, "I2C_V1", "I2C", std::nullopt, std::nullopt, {"Standard", "Fast"}},
      {false, "USART_V1", "USART", std::nullopt, std::nullopt, {"TX", "RX", "CTS", "RTS"}},
      {false, "QUADSPI_V1", "QUADSPI", std::nullopt, std::nullopt, {"Indirect", "StatusFlag", "MemoryMapped"}},
  };
  return rows;
}

// Pin sets, port by port, each port ascending.
inline constexpr const char* k_pins_f401cc = "PA0-PA15 PB0-PB10 PB12-PB15 PC13-PC15 PH0 PH1";
// 51 pins: unlike the F401 and F412 sets, port B has no gap at PB11.
inline constexpr const char* k_pins_f405rg = "PA0-PA15 PB0-PB15 PC0-PC15 PD2 PH0 PH1";
// 50 pins, shared by the F412, F413 and F446 families and their packages; a change here moves the
// expectations of all three.
inline constexpr const char* k_pins_f412re = "PA0-PA15 PB0-PB10 PB12-PB15 PC0-PC15 PD2 PH0 PH1";
inline constexpr const char* k_pins_g431cb = "PA0-PA15 PB0-PB15 PC13-PC15 PF0 PF1 PG10";
// Serves as the pin set of the whole G431 family as well as of one package. It contains each of
// the other three G431 sets, so a pin added to one of those has to be here too.
inline constexpr const char* k_pins_g431cbu = "PA0-PA15 PB0-PB15 PC4 PC6 PC10 PC11 PC13-PC15 PF0 PF1 PG10";
// The set above without PC10, which makes 41 pins instead of 42.
inline constexpr const char* k_pins_g431cby = "PA0-PA15 PB0-PB15 PC4 PC6 PC11 PC13-PC15 PF0 PF1 PG10";
inline constexpr const char* k_pins_g431kb = "PA0-PA15 PB0 PB3-PB8 PF0 PF1 PG10";

// Instance names (as ranges) and their catalogue type.
using Instances = std::vector<std::pair<const char*, const char*>>;

// One expected family file. `pins` and the instance names are range texts for expand_names, and
// `functions` is the total length of the function lists over all the family's pins, GPIO entries
// included.
struct FamilyRow {
  const char* name;
  std::uint32_t max_clock_hz;
  const char* strategy;  // "f4" or "g4"; the crates follow from it
  const char* pins;
  std::size_t functions;
  Instances instances;
};

// The rows come from a lambda called on the spot, so that close relatives can be copied from one
// another and adjusted before the table becomes constant. Changing f401, f412 or f405 therefore
// also changes f411, f413 or f446.
inline const std::vector<FamilyRow>& family_rows() {
  static const std::vector<FamilyRow> rows = [] {
    const Instances f401 = {{"ADC1", "ADC_V1"},
                            {"I2C1-I2C3", "I2C_V1"},
                            {"SPI1-SPI3", "SPI_V1"},
                            {"TIM1", "TIM_ADV_16"},
                            {"TIM2 TIM5", "TIM_GP_32"},
                            {"TIM3 TIM4", "TIM_GP_16"},
                            {"TIM9", "TIM_GP_16_2CH"},
                            {"TIM10 TIM11", "TIM_GP_16_1CH"},
                            {"USART1 USART2 USART6", "USART_V1"}};
    Instances f411 = f401;  // with SPI1-SPI5
    // Picks the SPI row by position: a row added to f401 ahead of it would make this overwrite
    // another peripheral's names.
    f411[2].first = "SPI1-SPI5";
    const Instances f412 = {{"ADC1", "ADC_V1"},
                            {"I2C1-I2C3", "I2C_V1"},
                            {"QUADSPI", "QUADSPI_V1"},
                            {"SPI1-SPI5", "SPI_V1"},
                            {"TIM1 TIM8", "TIM_ADV_16"},
                            {"TIM2 TIM5", "TIM_GP_32"},
                            {"TIM3 TIM4", "TIM_GP_16"},
                            {"TIM9 TIM12", "TIM_GP_16_2CH"},
                            {"TIM10 TIM11 TIM13 TIM14", "TIM_GP_16_1CH"},
                            {"USART1-USART3 USART6", "USART_V1"}};
    Instances f413 = f412;  // with more UARTs
    // Relies on the USART_V1 row being the last of f412. The whole text is replaced, so the USART
    // names are repeated beside the new UARTs.
    f413.back().first = "UART4 UART5 UART7 USART1-USART3 USART6";
    const Instances f405 = {{"ADC1-ADC3", "ADC_V1"},
                            {"I2C1-I2C3", "I2C_V1"},
                            {"SPI1-SPI3", "SPI_V1"},
                            {"TIM1 TIM8", "TIM_ADV_16"},
                            {"TIM2 TIM5", "TIM_GP_32"},
                            {"TIM3 TIM4", "TIM_GP_16"},
                            {"TIM9 TIM12", "TIM_GP_16_2CH"},
                            {"TIM10 TIM11 TIM13 TIM14", "TIM_GP_16_1CH"},
                            {"UART4 UART5 USART1-USART3 USART6", "USART_V1"}};
    Instances f446 = f405;  // with QUADSPI
    // Lands between the I2C and SPI rows, as in f412. The position is for the reader only: the
    // test collects the instances in a map.
    f446.insert(f446.begin() + 2, {"QUADSPI", "QUADSPI_V1"});
    const Instances g431 = {{"ADC1 ADC2", "ADC_V1"},
                            {"I2C1-I2C3", "I2C_V1"},
                            {"SPI1-SPI3", "SPI_V1"},
                            {"TIM1 TIM8", "TIM_ADV_16"},
                            {"TIM2", "TIM_GP_32"},
                            {"TIM3 TIM4", "TIM_GP_16"},
                            {"UART4 USART1-USART3", "USART_V1"}};
    // Ascending by name, which the tests need: they compare this order with the store's paths and
    // with the list of family names.
    return std::vector<FamilyRow>{
        {"STM32F401", 84000000, "f4", k_pins_f401cc, 143, f401},
        {"STM32F405", 168000000, "f4", k_pins_f405rg, 237, f405},
        {"STM32F411", 100000000, "f4", k_pins_f401cc, 174, f411},
        {"STM32F412", 100000000, "f4", k_pins_f412re, 254, f412},
        {"STM32F413", 100000000, "f4", k_pins_f412re, 278, f413},
        {"STM32F446", 180000000, "f4", k_pins_f412re, 269, f446},
        {"STM32G431", 170000000, "g4", k_pins_g431cbu, 284, g431},
    };
  }();
  return rows;
}

// One expected package file. Memory sizes are compared as text, so "1024K" has to be spelled as
// the file spells it; `pins` is again a range text, and its order counts.
struct PackageRow {
  const char* name;
  const char* family;
  const char* housing;
  const char* flash;
  const char* ram;
  const char* pins;
};

// In store order.
inline const std::vector<PackageRow>& package_rows() {
  // A short name stands before its longer forms because the paths end in ".json" and the dot sorts
  // before letters: "STM32F412REYx.json" comes before "STM32F412REYxP.json". A row out of place
  // fails the path test even when its contents are right.
  static const std::vector<PackageRow> rows = {
      {"STM32F401CC", "STM32F401", "UFQFPN48", "256K", "64K", k_pins_f401cc},
      {"STM32F401CCFx", "STM32F401", "WLCSP49", "256K", "64K", k_pins_f401cc},
      {"STM32F401CCUx", "STM32F401", "UFQFPN48", "256K", "64K", k_pins_f401cc},
      {"STM32F401CCYx", "STM32F401", "WLCSP49", "256K", "64K", k_pins_f401cc},
      {"STM32F405RG", "STM32F405", "LQFP64", "1024K", "128K", k_pins_f405rg},
      {"STM32F405RGTx", "STM32F405", "LQFP64", "1024K", "128K", k_pins_f405rg},
      {"STM32F411CE", "STM32F411", "UFQFPN48", "512K", "128K", k_pins_f401cc},
      {"STM32F411CEUx", "STM32F411", "UFQFPN48", "512K", "128K", k_pins_f401cc},
      {"STM32F411CEYx", "STM32F411", "WLCSP49", "512K", "128K", k_pins_f401cc},
      {"STM32F412RE", "STM32F412", "LQFP64", "512K", "256K", k_pins_f412re},
      {"STM32F412RETx", "STM32F412", "LQFP64", "512K", "256K", k_pins_f412re},
      {"STM32F412REYx", "STM32F412", "WLCSP64", "512K", "256K", k_pins_f412re},
      {"STM32F412REYxP", "STM32F412", "WLCSP64", "512K", "256K", k_pins_f412re},
      {"STM32F413RG", "STM32F413", "LQFP64", "1024K", "320K", k_pins_f412re},
      {"STM32F413RGTx", "STM32F413", "LQFP64", "1024K", "320K", k_pins_f412re},
      {"STM32F446RE", "STM32F446", "LQFP64", "512K", "128K", k_pins_f412re},
      {"STM32F446RETx", "STM32F446", "LQFP64", "512K", "128K", k_pins_f412re},
      {"STM32G431CB", "STM32G431", "LQFP48", "128K", "22K", k_pins_g431cb},
      {"STM32G431CBTx", "STM32G431", "LQFP48", "128K", "22K", k_pins_g431cb},
      {"STM32G431CBUx", "STM32G431", "UFQFPN48", "128K", "22K", k_pins_g431cbu},
      {"STM32G431CBYx", "STM32G431", "WLCSP49", "128K", "22K", k_pins_g431cby},
      {"STM32G431KB", "STM32G431", "LQFP32", "128K", "22K", k_pins_g431kb},
      {"STM32G431KBTx", "STM32G431", "LQFP32", "128K", "22K", k_pins_g431kb},
      {"STM32G431KBUx", "STM32G431", "UFQFPN32", "128K", "22K", k_pins_g431kb},
  };
  return rows;
}

}  // namespace qv::test
