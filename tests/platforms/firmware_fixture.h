// Flattened models with hardware blocks for the firmware-generation tests, simulated
// as the exports do it: the block factory makes each block's simulation block, then
// build_simulation lays them out in the order they were added.
//
//   FirmwareModel model;
//   model.add("AnalogIn", 0x10, {{"pin", text("PA0")}});
//   model.wire(0x10, "out", 0x20, "val");
//   const Simulation sim = model.simulate();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/embedded_store.h"
#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "simulation/block_factory.h"
#include "simulation/engine/setup.h"
#include "support/parameter_values.h"

namespace qv::test {

inline const BlockRegistry& firmware_catalogue() {
  static const BlockRegistry registry = load_block_registry(embedded_store_catalog(), "no such folder");
  return registry;
}

inline ParameterValue number(float value) { return ParameterValue::float_value(value); }

class FirmwareModel {
 public:
  // A catalogue block with its defaults, `changes` applied.
  FirmwareModel& add(std::string_view type, std::uint64_t id, ParameterMap changes = {}) {
    const std::optional<std::size_t> index = firmware_catalogue().find_block_type(type);
    EXPECT_TRUE(index) << type;
    Block block = Block::new_block(ObjectId{id}, firmware_catalogue().block_types, index.value_or(0), 0, 0);
    for (auto& [name, value] : changes) block.parameter_values.insert_or_assign(name, std::move(value));
    blocks.push_back(std::move(block));
    return *this;
  }
  // The block added last, for changes add() does not make.
  Block& last() { return blocks.back(); }
  // Drives input `input` of block `to` from output `output` of block `from`.
  FirmwareModel& wire(std::uint64_t from, std::string output, std::uint64_t to, std::string input) {
    for (Block& block : blocks)
      if (block.id.value == to) block.input_sources[std::move(input)] = SignalSource::driven(output, ObjectId{from});
    return *this;
  }

  // Each block simulates as its catalogue entry says, whatever its type text.
  Simulation simulate(float dt = 0.001f, IntegrationMethod method = IntegrationMethod::Euler) const {
    Sheet sheet;
    sheet.blocks = blocks;
    SimBlocksById sim_blocks;
    std::vector<std::uint64_t> order;
    for (const Block& block : blocks) {
      Result<std::unique_ptr<SimBlock>> made =
          create_sim_block(block, firmware_catalogue().block_types.at(block.block_type_index));
      EXPECT_TRUE(made.ok()) << block.block_type_id;
      if (!made.ok() || !*made) continue;
      order.push_back(block.id.value);
      sim_blocks.insert_or_assign(block.id.value, std::move(*made));
    }
    return build_simulation(sheet, std::move(sim_blocks), order, method, std::nullopt, dt, 1.0f);
  }

  std::vector<Block> blocks;
};

// Part "TESTCHIP" (codegen strategy "f4"):
//   PA0   GPIO, ADC1_IN0, ADC2_IN0, TIM2_CH1      PA8   TIM1_CH1 af 1
//   PB13  TIM1_CH1N                               PC1   GPIO only
// Peripherals: TIM1 (4 channels), TIM3 without a count, TIM10 with 4 channels.
inline HardwareRegistry firmware_hardware() {
  const PinFunction gpio{"GPIO", std::nullopt, std::nullopt, PinMode::Input, 0};
  auto signal = [](const char* instance, const char* rest, const char* channel, PinMode mode) {
    return PinFunction{std::string(instance) + "_" + rest, instance, channel, mode, 1};
  };
  HardwareDefinition d;
  d.name = "TESTCHIP";
  d.pins["PA0"] = {gpio, signal("ADC1", "IN0", "0", PinMode::Analog), signal("ADC2", "IN0", "0", PinMode::Analog),
                   signal("TIM2", "CH1", "1", PinMode::Alternate)};
  d.pins["PA8"] = {gpio, signal("TIM1", "CH1", "1", PinMode::Alternate)};
  d.pins["PB13"] = {gpio, signal("TIM1", "CH1N", "1", PinMode::Alternate)};
  d.pins["PC1"] = {gpio};
  d.peripherals["TIM1"] = PeripheralMetadata{4, "TIM_ADV_16", {}};
  d.peripherals["TIM3"] = PeripheralMetadata{std::nullopt, "TIM_GP_16", {}};
  d.peripherals["TIM10"] = PeripheralMetadata{4, "TIM_GP_16", {}};
  d.metadata = FamilyMetadata{};
  d.metadata->codegen_strategy = "f4";
  HardwareRegistry registry;
  registry.definitions["TESTCHIP"] = d;
  return registry;
}

}  // namespace qv::test
