// Chip identification: which STM32 sits on the board, found without knowing it
// beforehand. The device id in DBGMCU_IDCODE gives the family; the flash-size
// register, where the family has one, narrows it to a part name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/probe/probe_claims.h"

namespace qv {

// The answer the application acts on. The status lines only inform the user, so
// text that merely looks like an answer changes nothing.
struct ChipIdentification {
  std::optional<std::string> chip;  // the detected part name; absent when identification failed
  std::optional<ProbeInfo> probe;   // the probe it was read through, when one was opened
  friend bool operator==(const ChipIdentification&, const ChipIdentification&) = default;
};

// ---- Device table

// A part name by exact flash size in KB, else `otherwise`.
struct FlashSizePart {
  std::uint16_t flash_kb;
  std::string_view part;
};
struct PartResolver {
  std::span<const FlashSizePart> parts;
  std::string_view otherwise;
};

struct DeviceFamily {
  std::array<std::uint16_t, 4> device_ids;  // 12-bit ids; unused places hold 0
  std::string_view family;
  std::optional<std::uint32_t> flash_size_register;
  const PartResolver* resolver;  // null when the family name is all we can tell
};

std::span<const DeviceFamily> device_families();
// The row holding `device_id`, or null when it is unknown.
const DeviceFamily* find_device_family(std::uint16_t device_id);
std::string_view part_from_flash_size(const PartResolver& resolver, std::uint16_t flash_kb);

// Candidate addresses of DBGMCU_IDCODE, in the order they are tried.
inline constexpr std::array<std::uint64_t, 3> k_idcode_addresses{0xE004'2000, 0x5C00'1000, 0xE00E'1000};
// The flash-size register is a half word: it is read in the aligned word at
// (register & 0x1FFFFFFC) and sits in its upper half when bit 1 of the register is set.
std::uint32_t flash_size_word_address(std::uint32_t flash_size_register);
std::uint16_t flash_size_from_word(std::uint32_t flash_size_register, std::uint32_t word);

// ---- Identification

struct IdentifyError {
  struct AttachFailed {
    std::string error;
  };
  struct MemApFailed {
    std::string error;
  };
  struct UnknownDevice {
    std::uint32_t idcode;
    std::uint16_t device_id;
  };
  struct NoIdcode {
    std::vector<std::uint64_t> candidates;
    std::string last_error;
  };
  std::variant<AttachFailed, MemApFailed, UnknownDevice, NoIdcode> kind;
};

// The reason as the status line shows it after "# Error: chip identification failed: ".
std::string describe_identify_failure(const IdentifyError& error);

// The three hint lines after a probe was found but could not be opened; naming the
// Quorvane window that holds it, when one does.
void send_probe_open_hint(const Sender<std::string>& out,
                          const std::optional<ProbeClaims::Holder>& holder = std::nullopt);
// "probe ST-LINK (SN: 066DFF) is held by the Quorvane window "…" (process 4242), which
// halted its board with its E-STOP".
std::string held_by_text(const ProbeInfo& probe, const ProbeClaims::Holder& holder);

// A claim on a probe for one job: take() claims it with its hold, or refuses a probe
// another window holds, saying so after `prefix` ("# Failed to open probe: ") with the
// hint naming that window. Unless kept, the probe is given back as this window held it
// before when the claim goes. Without claims it claims and refuses nothing.
class ClaimedProbe {
 public:
  ClaimedProbe(ProbeClaims* claims, ProbeInfo probe, ProbeClaims::Hold hold)
      : claims_(claims), probe_(std::move(probe)), hold_(hold) {}
  ~ClaimedProbe();
  ClaimedProbe(const ClaimedProbe&) = delete;
  ClaimedProbe& operator=(const ClaimedProbe&) = delete;
  bool take(std::string_view prefix, const Sender<std::string>& out);
  void keep() { kept_ = true; }

 private:
  ProbeClaims* claims_;
  ProbeInfo probe_;
  ProbeClaims::Hold hold_;
  std::optional<ProbeClaims::Hold> before_;
  bool taken_ = false;
  bool kept_ = false;
};
// Where an attach to `probe` may reach more than one of `probes` (it has no serial
// number to name it by), says so after `refusal` ("# Cannot tell which board to
// program"), listing those probes by their place, and returns true; the caller goes
// no further.
bool refuse_probes_not_told_apart(const std::vector<ProbeInfo>& probes, const ProbeInfo& probe,
                                  std::string_view refusal, const Sender<std::string>& out);

// Where an identification with a connection of its own reads.
struct IdentifyingProbe {
  std::optional<ProbeInfo> chosen;  // the probe the window chose: it, or none
  std::optional<ProbeInfo> board;   // else the board attached last while it is connected, else the first
  ProbeClaims* claims = nullptr;    // a probe another window holds is refused
};
// Identifies the chip with a connection of its own, closed before it reports, through
// the probe `where` names; the probe taken is named. A probe that cannot be told from
// another, or that another window holds, is refused. Sends the status lines, ending in
// "# Detected chip: {}" or "# CHIP_ID_ERROR", then the answer.
void identify_chip(ProbeBackend& backend, const Sender<std::string>& out, const Sender<ChipIdentification>& answer,
                   const IdentifyingProbe& where = {});
// The same through the core of a session open on `probe`: a second connection to the
// probe that session holds would fail or disturb it. The session stays as it is.
void identify_chip_in_session(Core& core, const ProbeInfo& probe, const Sender<std::string>& out,
                              const Sender<ChipIdentification>& answer);

}  // namespace qv
