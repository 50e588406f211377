/*
 * Finds out which STM32 is attached by reading its ID code and flash size over the debug port,
 * then reports the result as status lines and one answer. A lookup runs from the low 12 bits of
 * the ID code to a family row, and from there, where the row has a resolver, by flash size to a
 * part name. Identification either picks, claims and opens a probe for itself or reads through the
 * core of a session already open. Both ways share the reading and reporting steps, and a failure
 * ends in an error line followed by an empty answer.
 */
#include "platforms/stm32/runner/chip_identification.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/number_format.h"
#include "platforms/stm32/probe/openocd_backend.h"  // k_port_taken
#include "platforms/stm32/probe/openocd_command.h"
#include "service/terminal_state.h"

namespace qv {

namespace {

// The part is chosen by flash size alone within one device id. For 0x413, 1024 KB gives
// STM32F405RG and 512 KB gives STM32F407VE, while a size not listed gives the resolver's fallback,
// STM32F405.
constexpr FlashSizePart k_f405_parts[] = {{1024, "STM32F405RG"}, {512, "STM32F407VE"}};
constexpr FlashSizePart k_f446_parts[] = {{512, "STM32F446RE"}};
// The F401 has two device ids, 0x423 and 0x433, with different flash sizes. They need separate
// tables, though both resolvers fall back on the same name.
constexpr FlashSizePart k_f401_bc_parts[] = {{256, "STM32F401CC"}, {128, "STM32F401CB"}};
constexpr FlashSizePart k_f401_de_parts[] = {{512, "STM32F401CE"}, {384, "STM32F401CD"}};
constexpr FlashSizePart k_f411_parts[] = {{512, "STM32F411CE"}, {256, "STM32F411CC"}};
constexpr FlashSizePart k_f412_parts[] = {{1024, "STM32F412RG"}, {512, "STM32F412RE"}};
constexpr FlashSizePart k_f413_parts[] = {{1536, "STM32F413RH"}, {1024, "STM32F413RG"}};
// G431 parts of one flash size come in several packages (K: 32 pins, C: 48, R: 64, M:
// 80, V: 100) that the debug unit does not tell apart: the package letter is left as
// "x", which chip_names_compatible matches with any letter.
constexpr FlashSizePart k_g431_parts[] = {{32, "STM32G431x6"}, {64, "STM32G431x8"}, {128, "STM32G431xB"}};

// A resolver holds only a view of its parts table, and the family rows below hold pointers to the
// resolvers. Tables and resolvers must therefore stay at namespace scope, where they live as long
// as the program.
constexpr PartResolver k_f405{k_f405_parts, "STM32F405"};
constexpr PartResolver k_f446{k_f446_parts, "STM32F446"};
constexpr PartResolver k_f401_bc{k_f401_bc_parts, "STM32F401"};
constexpr PartResolver k_f401_de{k_f401_de_parts, "STM32F401"};
constexpr PartResolver k_f411{k_f411_parts, "STM32F411"};
constexpr PartResolver k_f412{k_f412_parts, "STM32F412"};
constexpr PartResolver k_f413{k_f413_parts, "STM32F413"};
constexpr PartResolver k_g431{k_g431_parts, "STM32G431"};

// clang-format off
constexpr DeviceFamily k_device_families[] = {
    {{0x410, 0x414, 0x418, 0x430}, "STM32F1",   0x1FFFF7E0, nullptr},
    {{0x411},                      "STM32F2",   0x1FFF7A22, nullptr},
    {{0x412, 0x420, 0x428},        "STM32F100", 0x1FFFF7E0, nullptr},
    {{0x413},                      "STM32F405", 0x1FFF7A22, &k_f405},
    {{0x415},                      "STM32L47",  0x1FFF75E0, nullptr},
    {{0x416, 0x427},               "STM32L15",  0x1FF800CC, nullptr},
    {{0x417},                      "STM32L05",  0x1FF8007C, nullptr},
    {{0x419},                      "STM32F427", 0x1FFF7A22, nullptr},
    {{0x421},                      "STM32F446", 0x1FFF7A22, &k_f446},
    {{0x422, 0x438, 0x439, 0x446}, "STM32F30x", 0x1FFFF7CC, nullptr},
    {{0x423},                      "STM32F401", 0x1FFF7A22, &k_f401_bc},
    {{0x425},                      "STM32L03",  0x1FF8007C, nullptr},
    {{0x431},                      "STM32F411", 0x1FFF7A22, &k_f411},
    {{0x432},                      "STM32F37x", 0x1FFFF7CC, nullptr},
    {{0x433},                      "STM32F401", 0x1FFF7A22, &k_f401_de},
    {{0x434},                      "STM32F469", 0x1FFF7A22, nullptr},
    {{0x435},                      "STM32L43",  0x1FFF75E0, nullptr},
    {{0x440},                      "STM32F03",  0x1FFFF7CC, nullptr},
    {{0x441},                      "STM32F412", 0x1FFF7A22, &k_f412},
    {{0x442},                      "STM32F09",  0x1FFFF7CC, nullptr},
    {{0x444},                      "STM32F03x", 0x1FFFF7CC, nullptr},
    {{0x445},                      "STM32F04",  0x1FFFF7CC, nullptr},
    {{0x447},                      "STM32L07",  0x1FF8007C, nullptr},
    {{0x448},                      "STM32F0",   0x1FFFF7CC, nullptr},
    {{0x449},                      "STM32F74",  0x1FF0F442, nullptr},
    {{0x450},                      "STM32H74",  0x1FF1E880, nullptr},
    {{0x451},                      "STM32F76",  0x1FF0F442, nullptr},
    {{0x452},                      "STM32F72",  0x1FF0F442, nullptr},
    {{0x456},                      "STM32G05",  0x1FFF75E0, nullptr},
    {{0x457},                      "STM32L01",  0x1FF8007C, nullptr},
    {{0x458},                      "STM32F410", 0x1FFF7A22, nullptr},
    {{0x460},                      "STM32G07",  0x1FFF75E0, nullptr},
    {{0x461},                      "STM32L49",  0x1FFF75E0, nullptr},
    {{0x462},                      "STM32L45",  0x1FFF75E0, nullptr},
    {{0x463},                      "STM32F413", 0x1FFF7A22, &k_f413},
    {{0x466},                      "STM32G03",  0x1FFF75E0, nullptr},
    {{0x467},                      "STM32G0B",  0x1FFF75E0, nullptr},
    {{0x468},                      "STM32G43",  0x1FFF75E0, &k_g431},
    {{0x469},                      "STM32G47",  0x1FFF75E0, nullptr},
    {{0x470},                      "STM32L4R",  0x1FFF75E0, nullptr},
    {{0x471},                      "STM32L4P",  0x1FFF75E0, nullptr},
    {{0x472},                      "STM32L55",  0x0BFA05E0, nullptr},
    {{0x479},                      "STM32G49",  0x1FFF75E0, nullptr},
    {{0x480},                      "STM32H7A",  0x1FF1E880, nullptr},
    {{0x481},                      "STM32U59",  0x0BFA07A0, nullptr},
    {{0x482},                      "STM32U57",  0x0BFA07A0, nullptr},
    {{0x483},                      "STM32H72",  0x1FF1E880, nullptr},
    {{0x486},                      "STM32N6",   std::nullopt, nullptr},
    {{0x495},                      "STM32WB55", 0x1FFF75E0, nullptr},
    {{0x496},                      "STM32WB35", 0x1FFF75E0, nullptr},
    {{0x497},                      "STM32WL5",  0x1FFF75E0, nullptr},
};
// clang-format on

// What the debug unit told about the chip.
struct ChipIdentity {
  // The whole word as read; device_id below is its low 12 bits.
  std::uint32_t idcode = 0;
  std::uint16_t device_id = 0;
  // Points into the static family table, so it stays valid after the probe is closed. It is not
  // null in an identity that read_chip_identity returns, and report_identity relies on that.
  const DeviceFamily* family = nullptr;
  // Empty when the family has no flash-size register or when reading it failed.
  std::optional<std::uint16_t> flash_kb;
  // The part name, or the family name when the part cannot be narrowed down.
  std::string name;
};

// Tries the candidate addresses in order and returns the first plausible word. A failed read is
// not fatal by itself, because the register lies at different addresses in different families.
// Only the last failure is kept for the message, next to the list of addresses tried.
std::variant<std::uint32_t, IdentifyError> read_idcode(TargetMemory& memory) {
  std::string last_error = "no error captured";
  for (const std::uint64_t address : k_idcode_addresses) {
    const auto word = memory.read_word32(address);
    if (!word) {
      last_error = format_hex(address) + ": " + word.error();
    } else if (*word == 0 || *word == 0xFFFF'FFFF) {
      // A word of all zeros or all ones is taken as no answer, although the read itself succeeded,
      // and the search goes on with the next address.
      last_error = format_hex(address) + ": read returned 0x0 or 0xFFFFFFFF";
    } else {
      return *word;
    }
  }
  return IdentifyError{IdentifyError::NoIdcode{{k_idcode_addresses.begin(), k_idcode_addresses.end()}, last_error}};
}

// Reads the chip's identity through `ap`.
std::variant<ChipIdentity, IdentifyError> read_chip_identity(TargetMemory& ap) {
  auto idcode = read_idcode(ap);
  if (auto* error = std::get_if<IdentifyError>(&idcode)) return std::move(*error);
  ChipIdentity chip;
  chip.idcode = std::get<std::uint32_t>(idcode);
  // The upper half of the register carries the silicon revision, which must not take part in the
  // lookup. For example 0x10076413 gives 0x413, the row of STM32F405.
  chip.device_id = static_cast<std::uint16_t>(chip.idcode & 0xFFF);
  chip.family = find_device_family(chip.device_id);
  // Without a family row there is no flash-size address to read and no name to give, so the search
  // ends here.
  if (!chip.family) return IdentifyError{IdentifyError::UnknownDevice{chip.idcode, chip.device_id}};

  if (const auto reg = chip.family->flash_size_register) {
    // A failed read leaves the size unknown; the family name is still an answer.
    if (const auto word = ap.read_word32(flash_size_word_address(*reg)))
      chip.flash_kb = flash_size_from_word(*reg, *word);
  }
  // Needs both a known size and a resolver. Device 0x468 with 128 KB becomes STM32G431xB, but the
  // same device with an unreadable size becomes STM32G43. A family without a resolver keeps its
  // family name even when the size was read.
  chip.name = chip.flash_kb && chip.family->resolver ? part_from_flash_size(*chip.family->resolver, *chip.flash_kb)
                                                     : chip.family->family;
  return chip;
}

// Reads the chip through a connection of its own, closed on return.
std::variant<ChipIdentity, IdentifyError> read_chip_identity(Probe& probe) {
  // Attaches to the debug port without naming a target, since the chip is not known yet. The
  // errors of the two opening steps are kept apart, so that the status line can tell which of them
  // failed.
  auto port = probe.attach_debug_port();
  if (!port) return IdentifyError{IdentifyError::AttachFailed{port.error()}};
  auto memory = (*port)->memory_ap(0);
  if (!memory) return IdentifyError{IdentifyError::MemApFailed{memory.error()}};
  return read_chip_identity(**memory);
}

// Declared ahead because identify_chip calls it, while its definition comes at the end in the
// reopened unnamed namespace.
void report_identity(const std::variant<ChipIdentity, IdentifyError>& identity, const ProbeInfo& probe,
                     const Sender<std::string>& out, const Sender<ChipIdentification>& answer);

// The common end of the failure paths. The error line goes out before the empty answer, so the
// status text is complete when the receiver acts on the answer.
void send_failure_end(const Sender<std::string>& out, const Sender<ChipIdentification>& answer) {
  send_line(out, "# CHIP_ID_ERROR");
  answer.send({});
}

}  // namespace

std::span<const DeviceFamily> device_families() { return k_device_families; }

const DeviceFamily* find_device_family(std::uint16_t device_id) {
  // Unused places in device_ids hold 0, so an id of 0 would otherwise match the first row with a
  // free place, STM32F2.
  if (device_id == 0) return nullptr;
  for (const DeviceFamily& row : k_device_families)
    if (std::find(row.device_ids.begin(), row.device_ids.end(), device_id) != row.device_ids.end()) return &row;
  return nullptr;
}

// Matches the exact size and does not round: 384 KB with the F411 resolver gives "STM32F411", not
// a neighbouring part. The result is a view into the resolver's own text.
std::string_view part_from_flash_size(const PartResolver& resolver, std::uint16_t flash_kb) {
  for (const FlashSizePart& p : resolver.parts)
    if (p.flash_kb == flash_kb) return p.part;
  return resolver.otherwise;
}

// Clearing the two low bits aligns the address to a word: 0x1FFF7A22 becomes 0x1FFF7A20. The mask
// also clears the top three bits, which are already zero in the addresses of the table.
std::uint32_t flash_size_word_address(std::uint32_t flash_size_register) { return flash_size_register & 0x1FFF'FFFC; }

// Takes the address of the register, not the aligned one, because bit 1 selects the half. For
// 0x1FFF7A22 the bit is set, so the word 0x0400FFFF gives 0x0400, or 1024 KB. For 0x1FFF75E0 it is
// clear and the low half counts.
std::uint16_t flash_size_from_word(std::uint32_t flash_size_register, std::uint32_t word) {
  return static_cast<std::uint16_t>(flash_size_register & 0b10 ? word >> 16 : word & 0xFFFF);
}

std::string describe_identify_failure(const IdentifyError& error) {
  // One overload for each kind of error. A kind added to the variant does not compile here until
  // it has an overload too.
  struct Describe {
    std::string operator()(const IdentifyError::AttachFailed& e) const {
      return "attaching to the debug port without a target failed: " + e.error;
    }
    std::string operator()(const IdentifyError::MemApFailed& e) const { return "could not open MEM-AP: " + e.error; }
    std::string operator()(const IdentifyError::UnknownDevice& e) const {
      return "DBGMCU_IDCODE = " + format_hex(e.idcode, 8) + ", device_id = " + format_hex(e.device_id, 3) +
             " — not in chip_detect lookup table";
    }
    std::string operator()(const IdentifyError::NoIdcode& e) const {
      std::string addresses;
      for (const std::uint64_t a : e.candidates) addresses += (addresses.empty() ? "" : ", ") + format_hex(a);
      return "DBGMCU_IDCODE read failed at all candidate addresses [" + addresses + "]: " + e.last_error;
    }
  };
  return std::visit(Describe{}, error.kind);
}

// Without a holder the text can only suggest other programs; with one it names the window. Both
// branches complete the sentence begun in the first line, so the wording of the three lines has to
// be changed together.
void send_probe_open_hint(const Sender<std::string>& out, const std::optional<ProbeClaims::Holder>& holder) {
  send_line(out, "# Hint: The probe was detected but could not be opened. Make sure no other");
  if (!holder) {
    send_line(out, "#   program (STM32CubeProgrammer, another OpenOCD or debugger session) is");
    send_line(out, "#   holding the probe, then reconnect and try again.");
    return;
  }
  send_line(out, "#   program (here " + holder_name(*holder) + ") is");
  send_line(out, "#   holding the probe: let it go there (or close that window), then try again.");
}

std::string held_by_text(const ProbeInfo& probe, const ProbeClaims::Holder& holder) {
  return "probe " + probe_name(probe) + " is held by " + holder_name(holder) + ", which " +
         std::string(hold_text(holder.hold));
}

// Does nothing unless take() made a claim, so a refused probe keeps the hold of the other window,
// and a null claims_ is never reached. If this window held the probe before, that hold is put
// back: a probe held as Halted and then claimed for Reading returns to Halted rather than becoming
// free.
ClaimedProbe::~ClaimedProbe() {
  if (!taken_ || kept_) return;
  if (before_) (void)claims_->claim(probe_, *before_);
  else claims_->release(probe_);
}

bool ClaimedProbe::take(std::string_view prefix, const Sender<std::string>& out) {
  if (!claims_) return true;
  // Must be asked before the claim below, since afterwards the earlier hold of this window could
  // no longer be told from the new one.
  before_ = claims_->hold(probe_);
  if (const auto holder = claims_->claim(probe_, hold_)) {
    send_line(out, std::string(prefix) + held_by_text(probe_, *holder) + ".");
    send_probe_open_hint(out, holder);
    return false;
  }
  // Trouble with the claims themselves does not block the job. The user gets a note, and the probe
  // still counts as taken, so the destructor gives it back.
  if (const std::string failure = claims_->failure(); !failure.empty())
    send_line(out, "# Note: " + failure + "; other Quorvane windows cannot see that this one uses the probe.");
  taken_ = true;
  return true;
}

bool refuse_probes_not_told_apart(const std::vector<ProbeInfo>& probes, const ProbeInfo& probe,
                                  std::string_view refusal, const Sender<std::string>& out) {
  // Holds positions in `probes`, not copies. Fewer than two means that an attach can reach no
  // other probe than the one meant, and the caller may go on.
  const std::vector<std::size_t> reached = probes_reached(probes, probe);
  if (reached.size() < 2) return false;
  send_line(out, std::string(refusal) + ": " + probe_name(probe) + " has no serial number, so openocd may open any of " +
                     "these " + std::to_string(reached.size()) + " " + probe.probe_type + " probes:");
  for (const std::size_t i : reached)
    send_line(out, "#   [" + std::to_string(i) + "] " + probe_description(probes[i]));
  return true;
}

void identify_chip(ProbeBackend& backend, const Sender<std::string>& out, const Sender<ChipIdentification>& answer,
                   const IdentifyingProbe& where) {
  send_line(out, "# Reading Chip ID...");
  // Listed once and kept unchanged for the whole call: `taken` points into this vector, and the
  // numbers shown to the user are positions in it.
  const std::vector<ProbeInfo> probes = backend.list_probes();
  if (probes.empty()) {
    send_line(out, "# Error: No probe found.");
    send_line(out,
              "# Hint: Check USB cable, debugger LEDs, and whether the probe answers: run `" +
                  openocd_probe_check_command(std::nullopt) + "` in a terminal (interface/cmsis-dap.cfg for a "
                  "CMSIS-DAP probe).");
    return send_failure_end(out, answer);
  }
  send_line(out, "# Found " + std::to_string(probes.size()) + " probe(s):");
  for (std::size_t i = 0; i < probes.size(); ++i)
    send_line(out, "#   [" + std::to_string(i) + "] " + probe_description(probes[i]));
  // The probe the window chose, and no other; else the board of the last session while
  // it is connected. The probe taken is named where the list leaves a choice.
  if (where.chosen && !find_probe(probes, *where.chosen)) {
    send_line(out, "# Error: the probe chosen for this window (" + probe_name(*where.chosen) + ") is not connected.");
    send_line(out, "# Hint: Plug it in, then press Program again.");
    return send_failure_end(out, answer);
  }
  // Binds to one of the two fields without copying. A chosen probe that is missing has already
  // ended the call, so from here on a board that is not found can only be the one of the last
  // session.
  const std::optional<ProbeInfo>& board = where.chosen ? where.chosen : where.board;
  const ProbeInfo* taken = board ? find_probe(probes, *board) : nullptr;
  const bool board_gone = board && !taken;
  if (board_gone)
    send_line(out, "# The board of the last session (probe " + probe_name(*board) + ") is not connected.");
  // The list is not empty here, so there is a first probe to fall back on.
  if (!taken) taken = &probes.front();
  if (refuse_probes_not_told_apart(probes, *taken, "# Error: cannot tell which board to read", out)) {
    // The application reads the chip ID only as the first step of a Program while no
    // chip is detected: pressing Program again reads it again; it has no control of its
    // own to name.
    send_line(out, "# Hint: Leave only the probe of the board to program plugged in, then press Program again.");
    return send_failure_end(out, answer);
  }
  // taken - probes.data() is the place of the probe in the list printed above. With a single probe
  // and no missing board there is nothing to clear up, and the line is left out.
  if (probes.size() > 1 || board_gone)
    send_line(out, "# Reading through [" + std::to_string(taken - probes.data()) + "] " + probe_name(*taken));

  // Claimed before opening, so that a probe held by another window is refused without being
  // touched. The claim is declared before the connection and so outlives it; on each return below
  // it gives the probe back.
  ClaimedProbe claim(where.claims, *taken, ProbeClaims::Hold::Reading);
  if (!claim.take("# Error: opening the probe failed: ", out)) return send_failure_end(out, answer);
  auto opened = backend.open(*taken);
  if (!opened) {
    send_line(out, "# Error: opening the probe failed: " + opened.error());
    send_probe_open_hint(out);
    return send_failure_end(out, answer);
  }
  send_line(out, "# Identifying chip via DBGMCU IDCODE...");
  // Moved into a variable of its own so that the connection can be closed before this function
  // ends.
  std::unique_ptr<Probe> probe = std::move(*opened);
  probe->tell_notes_to([&](const std::string& note) { send_line(out, "# " + note); });
  // The result holds its own strings and a pointer into the static table, nothing that belongs to
  // the connection, so it may be used after the probe is closed.
  auto identity = read_chip_identity(*probe);
  probe.reset();  // closes the connection before anything is reported
  report_identity(identity, *taken, out, answer);
}

// Neither lists, claims nor opens a probe, because the session already has it. The core serves as
// the memory to read from, and the reporting is the same as with a separate connection.
void identify_chip_in_session(Core& core, const ProbeInfo& probe, const Sender<std::string>& out,
                              const Sender<ChipIdentification>& answer) {
  send_line(out, "# Reading Chip ID...");
  send_line(out, "# Through the open session on " + probe_description(probe));
  send_line(out, "# Identifying chip via DBGMCU IDCODE...");
  report_identity(read_chip_identity(core), probe, out, answer);
}

namespace {

void report_identity(const std::variant<ChipIdentity, IdentifyError>& identity, const ProbeInfo& probe,
                     const Sender<std::string>& out, const Sender<ChipIdentification>& answer) {
  if (auto* error = std::get_if<IdentifyError>(&identity)) {
    send_line(out, "# Error: chip identification failed: " + describe_identify_failure(*error));
    // Another program on every port given to the debugger: the line says what to do, and
    // the wiring has nothing to do with it.
    const auto* attach = std::get_if<IdentifyError::AttachFailed>(&error->kind);
    // The wiring hints are held back only for an attach error that begins with k_port_taken. Other
    // attach errors and the remaining kinds, such as an unknown device, still get them.
    if (!attach || !attach->error.starts_with(k_port_taken)) {
      send_line(out,
                "# Hint: Ensure target is powered, SWDIO/SWCLK/GND are wired, target is not in reset, BOOT0 is low.");
      send_line(out, "# Hint: Cross-check by running `" + openocd_probe_check_command(probe) + "` in a terminal.");
    }
    return send_failure_end(out, answer);
  }
  const ChipIdentity& chip = std::get<ChipIdentity>(identity);
  send_line(out, "#   DBGMCU_IDCODE = " + format_hex(chip.idcode, 8) + " → device_id " + format_hex(chip.device_id, 3) +
                     " → " + std::string(chip.family->family));
  // A size may be known without a part: a family that has no resolver shows its size next to the
  // family name. The other branch also covers a family without a flash-size register.
  if (chip.flash_kb)
    send_line(out, "#   Flash size = " + std::to_string(*chip.flash_kb) + " KB → " + chip.name);
  else
    send_line(out, "#   Flash size unreadable; falling back to family name " + chip.name);
  send_line(out, "# Detected chip: " + chip.name);
  // Sent after the last status line, and with the probe, so the receiver knows which board the
  // name belongs to.
  answer.send({chip.name, probe});
}

}  // namespace

}  // namespace qv
