// A debug probe with an STM32 target, simulated in memory: every probe path can be
// driven in tests without hardware. Tests script the probes, registers, memory and
// faults, and read back what the target holds and which calls reached it.
//
// Handles it gives out share its state, so they stay usable after the
// SimulatedTarget itself is gone. All members are safe to call from any thread;
// progress callbacks run without its lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platforms/stm32/probe/probe_backend.h"

namespace qv {

// Calls a test can make fail, each with the error text it gives.
enum class ProbeFault : std::uint8_t {
  Open,              // ProbeBackend::open
  AttachUnderReset,  // Probe::attach in AttachMode::UnderReset
  Attach,            // Probe::attach in AttachMode::Normal
  AttachDebugPort,   // Probe::attach_debug_port
  MemoryAp,          // DebugPort::memory_ap
  Core,              // ProbeSession::core
  Erase,             // ProbeSession::erase_chip
  Flash,             // ProbeSession::flash, while programming
  Halt,              // EmergencyHalt::reset_and_halt: the target does not halt
  HaltLink,          // EmergencyHalt::reset_and_halt: the link to the probe is gone
};

namespace detail {
struct SimulatedState;
}

class SimulatedTarget final : public ProbeBackend {
 public:
  // Flash is erased in sectors and programmed in pages of these sizes; progress
  // events come one per sector or page.
  static constexpr std::uint64_t k_sector_size = 16 * 1024;
  static constexpr std::uint64_t k_page_size = 1024;

  // An STM32F411CE behind one ST-LINK: DBGMCU_IDCODE 0x10006431 at 0xE0042000, 512 KB
  // in the flash-size register, erased flash of 512 KB at 0x08000000, zeroed RAM of
  // 128 KB at 0x20000000.
  SimulatedTarget();
  ~SimulatedTarget() override;

  // ---- Scripting
  void set_probes(std::vector<ProbeInfo> probes);  // empty: no probe connected
  // A 32-bit word at `address` that reads take before memory; writes leave it alone.
  void set_register(std::uint64_t address, std::uint32_t value);
  // Reads that touch `address` fail with `error`.
  void set_unreadable(std::uint64_t address, std::string error);
  void set_fault(ProbeFault fault, std::string error);
  // The firmware starting: called, without the lock, after each Core::run.
  void on_run(std::function<void()> boot);
  void clear_fault(ProbeFault fault);

  // ---- The target's memory, as its firmware sees it (not logged)
  Status write_ram(std::uint64_t address, std::span<const std::uint8_t> bytes);
  // Bytes of RAM or flash.
  Result<std::vector<std::uint8_t>> memory_at(std::uint64_t address, std::uint64_t size) const;

  // ---- What happened
  // The calls that reached the target, oldest first: "list_probes", "open {identifier}",
  // "attach {chip}", "attach {chip} under reset", "attach_debug_port", "memory_ap {n}",
  // "core {n}", "read32 0x{X}", "read 0x{X} {size}", "write 0x{X} {size}", "reset", "run",
  // "reset_and_halt {ms} ms", "erase_chip", "flash {n} segments", "emergency halt {ms} ms",
  // "abandon", and "close" whenever a connection to the probe ends.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Opened probes and attachments not yet closed.
  int open_connections() const;

  // ---- ProbeBackend
  std::vector<ProbeInfo> list_probes() override;
  Result<std::unique_ptr<Probe>> open(const ProbeInfo& probe) override;

 private:
  std::shared_ptr<detail::SimulatedState> state_;
};

}  // namespace qv
