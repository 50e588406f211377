// Models with bus, flash and register blocks for the compact-emitter tests.
#pragma once

#include "codegen/codegen_fixture.h"

namespace qv::test {

// Builds two flat models for tests to simulate and render: one of bus and flash blocks, one of
// memory-mapped register blocks. In both, block 1 is the trigger source and block 2 an integer
// constant, while the blocks under test sit at consecutive ids from 0x10, so that loops can wire
// them by id range. The one-letter helpers keep the parameter lists short.
inline ParameterValue S(std::string v) { return ParameterValue::string_value(std::move(v)); }
inline ParameterValue B(bool v) { return ParameterValue::bool_value(v); }
inline ParameterValue I(std::int32_t v) { return ParameterValue::int_value(v); }

// SPI, I2C and QSPI blocks and flash blocks on QSPI and SPI2, triggered every step.
inline FlatModel bus_model() {
  FlatModel model;
  model.add("LogicConstant", 1);
  model.add("ConstantInteger", 2);
  model.add("SPITransfer", 0x10, "", {{"instance", S("SPI1")}, {"track_stall", B(true)}});
  model.add("SPITransfer", 0x11, "", {{"instance", S("SPI1")}, {"async_mode", B(true)}, {"frame_width", I(16)}});
  model.add("I2CReadRegister", 0x12, "", {{"async_mode", B(true)}, {"track_stall", B(true)}});
  model.add("I2CWriteRegister", 0x13, "", {{"access_width", I(16)}});
  model.add("QSPIFlashRead", 0x14, "", {{"track_stall", B(true)}});
  model.add("QSPIFlashWrite", 0x15, "", {{"async_mode", B(true)}, {"track_stall", B(true)}});
  model.add("FlashRead", 0x16, "", {{"bus", S("QSPI")}});
  model.add("FlashErase", 0x17, "", {{"bus", S("QSPI")}, {"scope", S("Chip")}});
  model.add("FlashProgram", 0x18, "", {{"bus", S("SPI2")}, {"cs_pin", S("PB12")}, {"chip_id", S("W25Q128")}});
  model.add("FlashRead", 0x19, "", {{"bus", S("SPI2")}, {"cs_pin", S("PA4")}, {"chip_id", S("W25Q256")}});
  model.add("FlashErase", 0x1A, "", {{"bus", S("SPI2")}, {"cs_pin", S("PA4")}});
  // The range is inclusive and relies on the ids above having no gaps; a block added as 0x1B gets
  // no trigger until the bound moves with it.
  for (std::uint64_t id = 0x10; id <= 0x1A; ++id) model.wire(1, "out", id, "trigger");
  for (const std::uint64_t id : {0x10, 0x11}) model.wire(2, "out", id, "mosi");
  // Blocks 0x12 to 0x15 are wired to the trigger alone.
  for (const std::uint64_t id : {0x16, 0x17, 0x18, 0x19, 0x1A}) model.wire(2, "out", id, "address");
  return model;
}

// The 16-bit read and the 8-bit RMW share address 0x40000020, so one register is reached at two
// widths; the write and the poll set no width of their own.
inline FlatModel register_model() {
  FlatModel model;
  model.add("ClockGen", 1, "", {{"period", ParameterValue::float_value(0.01f)}});
  model.add("ConstantInteger", 2);
  model.add("RegisterRead", 0x10, "", {{"address", S("0x40000020")}, {"access_width", I(16)}});
  model.add("RegisterWrite", 0x11, "", {{"address", S("0x40000024")}});
  model.add("RegisterRMW", 0x12, "", {{"address", S("0x40000020")}, {"access_width", I(8)}});
  model.add("RegisterPollBit", 0x13, "", {{"address", S("0x40000028")}});
  for (std::uint64_t id = 0x10; id <= 0x13; ++id) model.wire(1, "out", id, "trigger");
  model.wire(2, "out", 0x11, "value");
  return model;
}

}  // namespace qv::test
