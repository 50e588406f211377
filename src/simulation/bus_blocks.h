// The bus and external-flash blocks: I2C register read and write, SPI transfer, QSPI
// flash read and write, and flash read, program and erase. Each keeps one transfer in
// its integer memories:
//   n0  transfer flag: done = n0 ≠ 0; a set flag counts as a pending request and is
//       cleared by the update
//   n1  data register shown on rx_data/miso; takes the captured word
//   n2  transfer word, latched on a trigger (the data input, the address or 0)
//   n3  QSPI: latched address; flash: kept          n4  flash: kept
// Update, with pending = trigger || n0 ≠ 0, in slot order (n1 reads n2 before n2 changes):
//   n0 := pending ? 0 : n0;  n1 := pending ? capture : n1;  n2 := trigger ? tx : n2
//   QSPI: n3 := trigger ? address : n3;  flash: n3, n4 kept
// Evaluate: [n1,] n0 ≠ 0, then false for waiting, error (and busy).
//
// In the simulation nothing but the flash emulation (flash.h) writes these memories:
// it performs the flash blocks' requests and puts a read's word into n1. On a target,
// the generated transfer code fills them from the peripheral after the update; the
// settings records describe that transfer (the code generator reads the same
// parameters itself).
#pragma once

#include <cstdint>
#include <string>

#include "simulation/native_block.h"

namespace qv {

// ---- Settings, read from the block's parameters -----------------------------------------

struct I2CRegisterSettings {
  std::string instance = "I2C1";
  std::uint32_t access_width = 8;  // 8 or 16
  std::uint32_t timeout_ms = 10;
  std::uint32_t max_poll_steps = 1000;
  bool async_mode = false;
  std::uint8_t device_addr = 0x68;
  std::uint8_t reg_addr = 0;
};

struct SPITransferSettings {
  std::string instance = "SPI1";
  std::string cs_pin = "PA4";
  std::uint32_t clock_speed_hz = 1000000;
  std::uint32_t frame_width = 8;  // 8 or 16
  std::uint32_t timeout_ms = 10;
  std::uint32_t max_poll_steps = 1000;
  bool async_mode = false;
  std::uint8_t mode = 0;  // SPI mode 0 … 3
};

struct QSPIFlashSettings {
  std::uint32_t clock_speed_hz = 40000000;
  std::uint32_t timeout_ms = 10;
  std::uint32_t max_poll_steps = 1000;
  std::uint8_t instruction = 0;
  std::uint8_t address_size = 24;  // bits: 0 (write only), 8, 16, 24, 32
  std::uint8_t dummy_cycles = 8;   // 0 … 31; read only
  std::uint8_t data_bytes = 4;     // 0 … 4
  std::uint8_t instruction_lines = 1;
  std::uint8_t address_lines = 1;
  std::uint8_t data_lines = 4;
  bool async_mode = false;
};

struct FlashTransferSettings {
  std::string bus = "QSPI";
  std::string cs_pin = "PA4";
  std::string chip_id = "W25Q32";
  std::uint32_t timeout_ms = 100;
  std::uint32_t max_poll_steps = 5000;
  std::uint32_t wip_poll_interval_steps = 10;
  bool async_mode = false;
  std::uint8_t width = 4;                      // bytes per read or program, 1 … 4
  bool auto_erase = false;                     // program only
  EraseSize erase_size = EraseSize::Sector4K;  // erase only
};

I2CRegisterSettings read_i2c_register_settings(const ParameterMap& parameters);
SPITransferSettings read_spi_transfer_settings(const ParameterMap& parameters);
// "address_size" 0 stays 0 for a write and becomes 24 for a read.
QSPIFlashSettings read_qspi_flash_settings(const ParameterMap& parameters, bool read);
FlashTransferSettings read_flash_transfer_settings(const ParameterMap& parameters);

// ---- Blocks -------------------------------------------------------------------------------

// What distinguishes one transfer block's fragments.
struct TransferPlan {
  NativeShape shape;
  std::size_t trigger_input = 0;
  std::size_t capture_slot = 2;             // what n1 takes on a pending request
  std::optional<std::size_t> tx_input;      // latched into n2; none: Integer 0
  std::optional<std::size_t> address_input;  // latched into n3 (QSPI)
  bool data_output = true;                   // the first output shows n1
};

class TransferBlock : public NativeBlock {
 public:
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const final;
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const final;

 protected:
  virtual const TransferPlan& plan() const = 0;
  const NativeShape& shape() const final { return plan().shape; }
};

// Inputs trigger; outputs rx_data, done, waiting, error.
class I2CReadRegisterBlock final : public TransferBlock {
 public:
  explicit I2CReadRegisterBlock(I2CRegisterSettings s) : settings(std::move(s)) {}
  I2CRegisterSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs tx_data, trigger; outputs done, waiting, error.
class I2CWriteRegisterBlock final : public TransferBlock {
 public:
  explicit I2CWriteRegisterBlock(I2CRegisterSettings s) : settings(std::move(s)) {}
  I2CRegisterSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs mosi, trigger; outputs miso, done, waiting, error. miso shows the word of the
// previous trigger.
class SPITransferBlock final : public TransferBlock {
 public:
  explicit SPITransferBlock(SPITransferSettings s) : settings(std::move(s)) {}
  SPITransferSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs address, trigger; outputs rx_data, done, waiting, error.
class QSPIFlashReadBlock final : public TransferBlock {
 public:
  explicit QSPIFlashReadBlock(QSPIFlashSettings s) : settings(std::move(s)) {}
  QSPIFlashSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs address, tx_data, trigger; outputs done, waiting, error.
class QSPIFlashWriteBlock final : public TransferBlock {
 public:
  explicit QSPIFlashWriteBlock(QSPIFlashSettings s) : settings(std::move(s)) {}
  QSPIFlashSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs address, trigger; outputs rx_data, done, waiting, error. Asks the flash
// emulation for a read of `width` bytes.
class FlashReadBlock final : public TransferBlock {
 public:
  explicit FlashReadBlock(FlashTransferSettings s) : settings(std::move(s)) {}
  std::optional<FlashRequest> flash_request() const override;
  FlashTransferSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs address, tx_data, trigger; outputs done, waiting, error, busy. Programs
// `width` bytes of tx_data.
class FlashProgramBlock final : public TransferBlock {
 public:
  explicit FlashProgramBlock(FlashTransferSettings s) : settings(std::move(s)) {}
  std::optional<FlashRequest> flash_request() const override;
  FlashTransferSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

// Inputs address, trigger; outputs done, waiting, error, busy. Erases `erase_size`.
class FlashEraseBlock final : public TransferBlock {
 public:
  explicit FlashEraseBlock(FlashTransferSettings s) : settings(std::move(s)) {}
  std::optional<FlashRequest> flash_request() const override;
  FlashTransferSettings settings;

 protected:
  const TransferPlan& plan() const override;
};

}  // namespace qv
