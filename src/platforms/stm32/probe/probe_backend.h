// The debug-probe layer: everything the application does with a board goes through
// ProbeBackend. Two implementations exist: openocd for real boards and
// SimulatedTarget for tests.
//
// Handles close what they hold when they are destroyed. Attaching uses an opened
// Probe up, whether it succeeds or not: to try again, open the probe again. Errors
// carry the backend's own text, which callers show after their own prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platforms/stm32/probe/elf_image.h"

namespace qv {

// ---- Probes ---------------------------------------------------------------

// A probe found on USB.
struct ProbeInfo {
  std::string identifier;  // e.g. "STLink V2-1"
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::string probe_type;  // e.g. "ST-LINK"
  friend bool operator==(const ProbeInfo&, const ProbeInfo&) = default;
};

// The probe's serial number; none when it reports none, or an empty one.
std::optional<std::string_view> known_serial(const ProbeInfo& probe);
// One line naming the identifier, VID:PID, serial number and type:
// "STLink V2-1 (VID:PID 0483:374B, SN: 066DFF, ST-LINK)"; "SN: Unknown" without serial.
std::string probe_description(const ProbeInfo& probe);
// The short name: "STLink V2-1 (SN: 066DFF)"; "SN: Unknown" without serial.
std::string probe_name(const ProbeInfo& probe);
// What tells `probe` from other probes, as same_probe() tells them: its serial number
// and VID:PID, else everything it reports. A key, not a text to show.
std::string probe_key(const ProbeInfo& probe);
// Whether `listed` is the probe `held`, wherever a list puts it: by serial number and
// VID:PID when it has a serial number, else by all it reports.
bool same_probe(const ProbeInfo& held, const ProbeInfo& listed);
// The probe `held` among `probes`; null when it is not connected.
const ProbeInfo* find_probe(const std::vector<ProbeInfo>& probes, const ProbeInfo& held);
// The places in `probes` of those an attach to `probe` may reach: the debugger is told a
// probe by its serial number and type, so without a serial number it takes any probe of
// the type. More than one: the board behind `probe` cannot be named.
std::vector<std::size_t> probes_reached(const std::vector<ProbeInfo>& probes, const ProbeInfo& probe);

// ---- Target memory ----------------------------------------------------------

// Address range of target memory.
struct AddressRange {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  bool contains(std::uint64_t address, std::uint64_t length = 1) const {
    return address >= start && length <= size && address - start <= size - length;
  }
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// Reads and writes of target memory, through a core or a memory access port.
class TargetMemory {
 public:
  virtual ~TargetMemory() = default;
  // One aligned 32-bit access, as peripheral and debug registers need.
  virtual Result<std::uint32_t> read_word32(std::uint64_t address) = 0;
  virtual Status read(std::uint64_t address, std::span<std::uint8_t> out) = 0;
  virtual Status write(std::uint64_t address, std::span<const std::uint8_t> bytes) = 0;
  // Little-endian word through write().
  Status write_word32(std::uint64_t address, std::uint32_t value);
};

// A core of an attached target. Reset, run and halt also report the backend's errors;
// callers that go on regardless may ignore them.
class Core : public TargetMemory {
 public:
  virtual Status reset() = 0;  // reset and let the core run
  virtual Status run() = 0;
  virtual Status reset_and_halt(std::chrono::milliseconds timeout) = 0;
};

// ---- Flashing ---------------------------------------------------------------

enum class FlashOperation : std::uint8_t { Fill, Erase, Program, Verify };

// What a flash loader reports while it works; sizes are in the loader's units (bytes).
struct FlashProgressEvent {
  struct AddProgressBar {
    FlashOperation operation;
    std::optional<std::uint64_t> total;
  };
  struct Started {
    FlashOperation operation;
  };
  struct Progress {
    FlashOperation operation;
    std::uint64_t size;
  };
  struct Finished {
    FlashOperation operation;
  };
  struct Failed {
    FlashOperation operation;
  };
  std::variant<AddProgressBar, Started, Progress, Finished, Failed> kind;
};

// Called on the thread that erases or flashes, inside the call.
using FlashProgressCallback = std::function<void(const FlashProgressEvent&)>;

// ---- Connections ------------------------------------------------------------

// The emergency halt of a session's target: a path of its own that does not wait for
// the session, so that another thread can halt the target while the session is busy
// (an erase, a flash, the reads of an attach loop). It keeps what it needs alive, so
// it stays usable after the session has gone. Safe to call from any thread.
class EmergencyHalt {
 public:
  struct Failure {
    std::string reason;
    // The link to the probe itself is gone or does not answer, as opposed to a
    // target that did not halt: abandon() it and attach anew.
    bool link_lost = false;
  };
  virtual ~EmergencyHalt() = default;
  // Resets and halts the core, waiting up to `timeout` for the halt; none once the
  // target confirmed it.
  virtual std::optional<Failure> reset_and_halt(std::chrono::milliseconds timeout) = 0;
  // Ends the link for good at once (a stuck debugger is killed), so that the probe is
  // free to be attached anew.
  virtual void abandon() = 0;
};

// A probe attached to a named target. Holds the connection until destroyed.
class ProbeSession {
 public:
  virtual ~ProbeSession() = default;
  virtual std::shared_ptr<EmergencyHalt> emergency_halt() = 0;
  // The core stays owned by the session and lives as long as it does.
  virtual Result<Core*> core(unsigned index) = 0;
  // The target's RAM, where the RTT control block is searched.
  virtual std::vector<AddressRange> ram() const = 0;
  // Erases the whole flash.
  virtual Status erase_chip(const FlashProgressCallback& progress) = 0;
  // Erases what the image covers, programs and verifies it.
  virtual Status flash(const ElfImage& image, const FlashProgressCallback& progress) = 0;
  // Why the session can no longer be used (the debugger behind it has ended, or the
  // link to it broke); none while it can. A lost session is closed and attached anew.
  virtual std::optional<std::string> lost() const = 0;
};

// The ARM debug port of a target attached without naming the target.
class DebugPort {
 public:
  virtual ~DebugPort() = default;
  // A memory access port, owned by the debug port and living as long as it does.
  virtual Result<TargetMemory*> memory_ap(unsigned index) = 0;
};

enum class AttachMode : std::uint8_t { Normal, UnderReset };

// An opened probe, not yet attached; see the note at the top on attaching.
class Probe {
 public:
  virtual ~Probe() = default;
  // `chip` is a part name such as "STM32F411CE".
  virtual Result<std::unique_ptr<ProbeSession>> attach(std::string_view chip, AttachMode mode) = 0;
  virtual Result<std::unique_ptr<DebugPort>> attach_debug_port() = 0;
  // After a failed attach: whether the debugger answered at all. One that never did (it
  // hung before it would talk) fails an attach in the other mode the same way, after
  // the same wait.
  virtual bool debugger_answered() const { return true; }
  // Where the attaches of this probe tell what they meet on their way and the user
  // should know, as they meet it, whatever comes of the attach: another program's server
  // on the port given to the debugger, left alone. One line each, without the "# " of
  // the terminal.
  using NoteSink = std::function<void(const std::string&)>;
  virtual void tell_notes_to(NoteSink sink) { (void)sink; }
};

class ProbeBackend {
 public:
  virtual ~ProbeBackend() = default;
  // The connected probes, in a stable order.
  virtual std::vector<ProbeInfo> list_probes() = 0;
  virtual Result<std::unique_ptr<Probe>> open(const ProbeInfo& probe) = 0;
  // Ends at once every link to a probe that this backend made and that is still up (a
  // debugger it started is killed, however stuck): the application is closing. Those who
  // hold the links find them lost.
  virtual void abandon_all() {}
};

}  // namespace qv
