// The messages of the hardware-service thread's command channel. The application
// holds the only sender; dropping it ends the thread.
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

}  // namespace qv
