// The messages of the hardware-service thread's command channel, and the answer of a
// Stop. The application holds the only command sender; dropping it ends the thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platforms/stm32/probe/probe_backend.h"  // ProbeInfo

namespace qv {

// Everything one Program needs: the firmware crate, the chip and the build settings.
struct ProgramRequest;

struct HardwareCommand {
  enum class Kind : std::uint8_t {
    Program,  // build, flash and stream the request's firmware
    Restart,
    Stop,  // emergency stop: reset and halt
    IdentifyChip,
    FixProbeDriver,
  };
  Kind kind = Kind::Stop;
  std::shared_ptr<const ProgramRequest> request = nullptr;  // Program only
  // The number of E-STOPs its sender had triggered when it sent it: a Program or
  // Restart sent before a later E-STOP is dropped, and a Stop that carries the count
  // has been triggered already. Absent: the command is never dropped, and a Stop
  // triggers its E-STOP itself.
  std::optional<std::uint64_t> estops = std::nullopt;
  // The probe of the board its window chose (Program, IdentifyChip): the service goes
  // to it and to no other. Absent: the board of the last session, else the first listed.
  std::optional<ProbeInfo> probe = std::nullopt;
};

// The outcome of a Stop that reached a session: halted only when the target
// confirmed the halt. Not settled: the halt is still being tried and has not happened
// yet (said once while a halt keeps the user waiting); its settled outcome follows.
struct StopOutcome {
  bool halted = false;
  bool settled = true;
  friend bool operator==(const StopOutcome&, const StopOutcome&) = default;
};

}  // namespace qv
