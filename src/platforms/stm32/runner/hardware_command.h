// The messages of the hardware-service thread's command channel, and the answer of a
// Stop. The application holds the only command sender; dropping it ends the thread.
#pragma once

#include <cstdint>
#include <memory>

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
};

// The outcome of a Stop that reached a session: halted only when the target
// confirmed the halt.
struct StopOutcome {
  bool halted = false;
  friend bool operator==(const StopOutcome&, const StopOutcome&) = default;
};

}  // namespace qv
