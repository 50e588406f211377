/*
 * Implements the probe interfaces as thin handles over one shared, mutex-guarded state that holds
 * memory, scripted registers and faults, and the call log. Control runs from open to a probe,
 * whose attach passes its connection on to a session or debug port. Logged calls first go through
 * enter, which records them and looks up a scripted fault, and then take the lock again for their
 * own work. The mutex is not recursive, so code that holds it must not call enter, a test callback
 * or anything else that locks.
 */
#include "platforms/stm32/probe/simulated_target.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/number_format.h"

namespace qv {

namespace detail {

// Shared by the SimulatedTarget and its handles through shared_ptr, so it lives until the last of
// them is gone. The mutex guards all the other fields.
struct SimulatedState {
  mutable std::mutex mutex;
  std::vector<ProbeInfo> probes;
  AddressRange flash_range, ram_range;
  // Each vector is as long as its range, so an address maps to the index address minus range
  // start.
  std::vector<std::uint8_t> flash, ram;
  // Looked up by exact address, and by read_word32 alone; block reads do not see these values.
  std::map<std::uint64_t, std::uint32_t> registers;
  // The ordering matters: unreadable_locked searches for the first key at or above an address.
  std::map<std::uint64_t, std::string> unreadable;
  // A fault stays in force for every matching call until clear_fault removes it.
  std::map<ProbeFault, std::string> faults;
  std::vector<std::string> calls;
  // Counts live TargetLinks; handing a link from a probe to a session leaves the number unchanged.
  int connections = 0;
  std::function<void()> boot;
};

}  // namespace detail

namespace {

using State = detail::SimulatedState;
using Lock = std::lock_guard<std::mutex>;

// Logs a call and answers the error of its scripted fault, if any.
std::optional<std::string> enter(State& s, std::string call, std::optional<ProbeFault> fault = std::nullopt) {
  // The lock ends with this function, so callers can lock again afterwards. The call is logged
  // before the fault is looked up, so failed calls show in the log too. The error is returned as a
  // copy and stays valid if the fault is cleared meanwhile.
  Lock lock(s.mutex);
  s.calls.push_back(std::move(call));
  if (!fault) return std::nullopt;
  const auto it = s.faults.find(*fault);
  if (it == s.faults.end()) return std::nullopt;
  return it->second;
}

// RAM or flash bytes covering the whole range, or null. Caller holds the lock.
std::uint8_t* memory_locked(State& s, std::uint64_t address, std::uint64_t size) {
  // The pointer leads straight into the shared vector, so it is to be used while the lock is still
  // held.
  if (s.ram_range.contains(address, size)) return s.ram.data() + (address - s.ram_range.start);
  if (s.flash_range.contains(address, size)) return s.flash.data() + (address - s.flash_range.start);
  return nullptr;
}

// The error of a scripted unreadable address within the range, or null.
const std::string* unreadable_locked(const State& s, std::uint64_t address, std::uint64_t size) {
  // The first scripted address not below the start decides, so the subtraction cannot wrap. For 4
  // bytes at 0x1000, a scripted 0x1003 hits (3 < 4) and 0x1004 does not. An empty range never
  // hits.
  const auto bad = s.unreadable.lower_bound(address);
  return bad != s.unreadable.end() && bad->first - address < size ? &bad->second : nullptr;
}

Status read_locked(State& s, std::uint64_t address, std::span<std::uint8_t> out) {
  // The scripted error comes before the memory lookup, so it also applies where there is no
  // memory. On either failure the output is left untouched.
  if (const std::string* error = unreadable_locked(s, address, out.size())) return fail(*error);
  const std::uint8_t* bytes = memory_locked(s, address, out.size());
  if (!bytes) return fail("no memory at " + format_hex(address));
  std::copy_n(bytes, out.size(), out.data());
  return ok_status();
}

// Only RAM takes writes; flash is written through the flash loader.
Status write_locked(State& s, std::uint64_t address, std::span<const std::uint8_t> bytes) {
  // The whole range is checked before the first byte is copied, so a write happens completely or
  // not at all. Scripted unreadable addresses do not stop writes.
  if (!s.ram_range.contains(address, bytes.size())) return fail("no writable memory at " + format_hex(address));
  std::copy(bytes.begin(), bytes.end(), s.ram.begin() + static_cast<std::ptrdiff_t>(address - s.ram_range.start));
  return ok_status();
}

// One open connection to the probe; closing it is logged.
class TargetLink {
 public:
  // Takes the lock itself, so a link must be created while the caller does not hold it.
  explicit TargetLink(std::shared_ptr<State> state) : state_(std::move(state)) {
    Lock lock(state_->mutex);
    ++state_->connections;
  }
  // Moving empties the source's pointer, which marks it as no longer owning the connection.
  TargetLink(TargetLink&&) noexcept = default;
  // A default assignment would drop the connection held so far without counting it down or logging
  // its close.
  TargetLink& operator=(TargetLink&&) = delete;
  ~TargetLink() {
    // A moved-from link has nothing to close; without this check one connection would be closed
    // several times.
    if (!state_) return;
    Lock lock(state_->mutex);
    --state_->connections;
    state_->calls.push_back("close");
  }
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Memory access shared by the core and the debug port's access port, which differ in the interface
// they derive from but reach the same state and log the same calls.
template <class Base>
class SimulatedMemory : public Base {
 public:
  explicit SimulatedMemory(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Result<std::uint32_t> read_word32(std::uint64_t address) override {
    // enter must finish before the lock below is taken, since it locks the same mutex.
    enter(*state_, "read32 " + format_hex(address));
    Lock lock(state_->mutex);
    // Checked before the registers, so a scripted register can be made to fail as well.
    if (const std::string* error = unreadable_locked(*state_, address, 4)) return fail(*error);
    // A register needs no memory behind its address, so this lookup has to come before the read
    // from RAM or flash.
    if (const auto reg = state_->registers.find(address); reg != state_->registers.end()) return reg->second;
    std::uint8_t b[4];
    if (Status read = read_locked(*state_, address, b); !read) return fail(read.error());
    // Assembles little-endian: 31 64 00 10 gives 0x10006431. The top byte is widened to unsigned
    // before the shift, as a value of 0x80 or more would not fit a signed int.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }

  Status read(std::uint64_t address, std::span<std::uint8_t> out) override {
    enter(*state_, "read " + format_hex(address) + " " + std::to_string(out.size()));
    Lock lock(state_->mutex);
    // Scripted registers are not consulted here, so a block read at a register address outside RAM
    // and flash fails.
    return read_locked(*state_, address, out);
  }

  Status write(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    enter(*state_, "write " + format_hex(address) + " " + std::to_string(bytes.size()));
    Lock lock(state_->mutex);
    return write_locked(*state_, address, bytes);
  }

 protected:
  std::shared_ptr<State> state_;
};

// Resets are logged and succeed without touching memory or registers; run additionally calls the
// test's boot function.
class SimulatedCore final : public SimulatedMemory<Core> {
 public:
  using SimulatedMemory::SimulatedMemory;
  Status reset() override { return logged("reset"); }
  Status run() override {
    (void)logged("run");
    // Copied under the lock, so on_run can replace the function while this copy is running. The
    // call is synchronous: what the boot function writes is in memory when run returns.
    std::function<void()> boot;
    {
      Lock lock(state_->mutex);
      boot = state_->boot;
    }
    if (boot) boot();  // without the lock: the firmware writes memory through the target
    return ok_status();
  }
  Status reset_and_halt(std::chrono::milliseconds timeout) override {
    return logged("reset_and_halt " + std::to_string(timeout.count()) + " ms");
  }

 private:
  Status logged(std::string call) {
    enter(*state_, std::move(call));
    return ok_status();
  }
};

// Collects progress events under the lock; they are delivered after it is released.
struct ProgressLog {
  // Delivery has to wait for the unlock because a progress callback may call back into the target,
  // which would deadlock on the mutex.
  std::vector<FlashProgressEvent> events;
  void add(FlashProgressEvent event) { events.push_back(std::move(event)); }
  void deliver(const FlashProgressCallback& progress) const {
    // An empty callback is allowed and drops the events.
    if (progress)
      for (const auto& e : events) progress(e);
  }
};

using E = FlashProgressEvent;

// Holds the state directly and not a TargetLink, so it keeps working after its session is closed
// and does not count as an open connection.
class SimulatedEmergencyHalt final : public EmergencyHalt {
 public:
  explicit SimulatedEmergencyHalt(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::optional<Failure> reset_and_halt(std::chrono::milliseconds timeout) override {
    const std::string call = "emergency halt " + std::to_string(timeout.count()) + " ms";
    // The flag in Failure tells the two faults apart: true for a lost link, false for a target
    // that does not halt. When both are scripted, the lost link wins.
    if (auto error = enter(*state_, call, ProbeFault::HaltLink)) return Failure{*error, true};
    Lock lock(state_->mutex);
    // Looks the fault up directly, as a second enter would log the same halt twice.
    if (const auto it = state_->faults.find(ProbeFault::Halt); it != state_->faults.end())
      return Failure{it->second, false};
    return std::nullopt;
  }
  void abandon() override { enter(*state_, "abandon"); }

 private:
  std::shared_ptr<State> state_;
};

// Owns the connection for as long as the session lives. The core it hands out is a member, so that
// pointer must not outlive the session.
class SimulatedSession final : public ProbeSession {
 public:
  explicit SimulatedSession(TargetLink connection) : connection_(std::move(connection)), core_(connection_.state()) {}

  std::shared_ptr<EmergencyHalt> emergency_halt() override {
    return std::make_shared<SimulatedEmergencyHalt>(connection_.state());
  }

  Result<Core*> core(unsigned index) override {
    if (auto error = enter(state(), "core " + std::to_string(index), ProbeFault::Core)) return fail(*error);
    // Checked after the scripted fault, so a test can make any index fail with its own text.
    if (index != 0) return fail("the target has no core " + std::to_string(index));
    return static_cast<Core*>(&core_);
  }

  std::vector<AddressRange> ram() const override {
    Lock lock(state().mutex);
    return {state().ram_range};
  }

  Status erase_chip(const FlashProgressCallback& progress) override {
    const auto error = enter(state(), "erase_chip", ProbeFault::Erase);
    ProgressLog log;
    // A scripted fault leaves flash unchanged and reports a start followed by a failure.
    if (error) {
      log.add({E::Started{FlashOperation::Erase}});
      log.add({E::Failed{FlashOperation::Erase}});
    } else {
      Lock lock(state().mutex);
      auto& flash = state().flash;
      log.add({E::AddProgressBar{FlashOperation::Erase, flash.size()}});
      log.add({E::Started{FlashOperation::Erase}});
      for (std::size_t at = 0; at < flash.size(); at += k_sector) {
        // Cuts the last step short if flash does not end on a sector boundary; 512 KB in 16 KB
        // sectors gives 32 progress events.
        const std::size_t n = std::min<std::size_t>(k_sector, flash.size() - at);
        std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(at), n, std::uint8_t{0xFF});
        log.add({E::Progress{FlashOperation::Erase, n}});
      }
      log.add({E::Finished{FlashOperation::Erase}});
    }
    // Runs on failure too, so the caller sees the Failed event before it gets the error.
    log.deliver(progress);
    if (error) return fail(*error);
    return ok_status();
  }

  Status flash(const ElfImage& image, const FlashProgressCallback& progress) override {
    const auto error =
        enter(state(), "flash " + std::to_string(image.segments.size()) + " segments", ProbeFault::Flash);
    ProgressLog log;
    // Unlike the free helpers with this suffix, flash_locked takes the lock itself. It has
    // released it by the time the events are delivered.
    Status flashed = flash_locked(image, error, log);
    log.deliver(progress);
    return flashed;
  }

  std::optional<std::string> lost() const override { return std::nullopt; }

 private:
  static constexpr std::uint64_t k_sector = SimulatedTarget::k_sector_size;
  static constexpr std::uint64_t k_page = SimulatedTarget::k_page_size;

  State& state() const { return *connection_.state(); }

  // Erases the sectors the image covers, then programs and verifies it page by page,
  // the way a flash loader reports it. A scripted `programming_error` stops it where
  // the programming would start.
  Status flash_locked(const ElfImage& image, const std::optional<std::string>& programming_error, ProgressLog& log) {
    Lock lock(state().mutex);
    const AddressRange range = state().flash_range;
    // A set, so a sector shared by two segments is erased and counted once.
    std::set<std::uint64_t> sectors;
    std::uint64_t image_size = 0;
    for (const auto& segment : image.segments) {
      // Besides having nothing to program, an empty segment would make the size minus 1 below
      // wrap.
      if (segment.bytes.empty()) continue;
      // All segments are checked before anything is erased or reported, so a bad image leaves
      // flash as it was and yields no events.
      if (!range.contains(segment.address, segment.bytes.size()))
        return fail("segment at " + format_hex(segment.address) + " lies outside flash");
      // The last sector comes from the last byte, not from the end: 0x200 bytes at offset 0x3F00
      // end at 0x40FF and cover sectors 0 and 1.
      const std::uint64_t offset = segment.address - range.start;
      for (std::uint64_t s = offset / k_sector; s <= (offset + segment.bytes.size() - 1) / k_sector; ++s)
        sectors.insert(s);
      image_size += segment.bytes.size();
    }
    auto& flash = state().flash;
    // The last sector is shorter if the flash size is not a multiple of the sector size.
    const auto sector_bytes = [&](std::uint64_t s) { return std::min(k_sector, flash.size() - s * k_sector); };
    std::uint64_t erase_size = 0;
    for (const std::uint64_t s : sectors) erase_size += sector_bytes(s);

    log.add({E::AddProgressBar{FlashOperation::Erase, erase_size}});
    log.add({E::AddProgressBar{FlashOperation::Program, image_size}});
    log.add({E::AddProgressBar{FlashOperation::Verify, image_size}});
    log.add({E::Started{FlashOperation::Erase}});
    for (const std::uint64_t s : sectors) {
      // The whole sector goes to 0xFF, including bytes around the segment that the image does not
      // supply.
      std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(s * k_sector), sector_bytes(s), std::uint8_t{0xFF});
      log.add({E::Progress{FlashOperation::Erase, sector_bytes(s)}});
    }
    log.add({E::Finished{FlashOperation::Erase}});
    log.add({E::Started{FlashOperation::Program}});
    // The erase has already happened here, so after this fault the covered sectors stay blank and
    // their old content is gone.
    if (programming_error) {
      log.add({E::Failed{FlashOperation::Program}});
      return fail(*programming_error);
    }
    for (const auto& segment : image.segments) {
      // Pages are counted from the segment's start, not from flash page boundaries: 2500 bytes go
      // as 1024, 1024 and 452.
      for (std::size_t at = 0; at < segment.bytes.size(); at += k_page) {
        const std::size_t n = std::min<std::size_t>(k_page, segment.bytes.size() - at);
        // The range check in the first loop keeps this copy inside the flash vector.
        std::memcpy(flash.data() + (segment.address - range.start) + at, segment.bytes.data() + at, n);
        log.add({E::Progress{FlashOperation::Program, n}});
      }
    }
    log.add({E::Finished{FlashOperation::Program}});
    log.add({E::Started{FlashOperation::Verify}});
    // Reports one event per segment without comparing bytes; the sizes add up to the total
    // announced for the progress bar.
    for (const auto& segment : image.segments)
      if (!segment.bytes.empty()) log.add({E::Progress{FlashOperation::Verify, segment.bytes.size()}});
    log.add({E::Finished{FlashOperation::Verify}});
    return ok_status();
  }

  // Must stay declared before core_, which the constructor initializes from this member after the
  // parameter has been moved from.
  TargetLink connection_;
  SimulatedCore core_;
};

// Offers the target's memory through access port 0 without a core. The pointer it hands out is to
// a member and ends with the port.
class SimulatedDebugPort final : public DebugPort {
 public:
  explicit SimulatedDebugPort(TargetLink connection)
      : connection_(std::move(connection)), access_port_(connection_.state()) {}

  Result<TargetMemory*> memory_ap(unsigned index) override {
    if (auto error = enter(*connection_.state(), "memory_ap " + std::to_string(index), ProbeFault::MemoryAp))
      return fail(*error);
    if (index != 0) return fail("no memory access port " + std::to_string(index));
    return static_cast<TargetMemory*>(&access_port_);
  }

 private:
  // Must come before access_port_, which takes its state from here.
  TargetLink connection_;
  SimulatedMemory<TargetMemory> access_port_;
};

// Good for one attach attempt: the connection moves on to the session or debug port, or closes if
// the attempt fails.
class SimulatedProbe final : public Probe {
 public:
  explicit SimulatedProbe(TargetLink connection) : connection_(std::move(connection)) {}

  Result<std::unique_ptr<ProbeSession>> attach(std::string_view chip, AttachMode mode) override {
    const bool under_reset = mode == AttachMode::UnderReset;
    // The mode picks both the logged text and the fault, so a test can fail a normal attach and
    // let one under reset succeed.
    auto connection = take("attach " + std::string(chip) + (under_reset ? " under reset" : ""),
                           under_reset ? ProbeFault::AttachUnderReset : ProbeFault::Attach);
    if (!connection) return fail(connection.error());
    return std::unique_ptr<ProbeSession>(std::make_unique<SimulatedSession>(std::move(*connection)));
  }

  Result<std::unique_ptr<DebugPort>> attach_debug_port() override {
    auto connection = take("attach_debug_port", ProbeFault::AttachDebugPort);
    if (!connection) return fail(connection.error());
    return std::unique_ptr<DebugPort>(std::make_unique<SimulatedDebugPort>(std::move(*connection)));
  }

 private:
  // Attaching uses the probe up: on failure the connection closes with the attempt.
  Result<TargetLink> take(std::string call, ProbeFault fault) {
    // A refused second attempt returns before enter, so it does not appear in the call log.
    if (!connection_) return fail("the probe was used by an earlier attach; open it again");
    TargetLink connection = std::move(*connection_);
    // Moving out of an optional leaves it non-empty, so without the reset the next attempt would
    // not be refused.
    connection_.reset();
    // On a fault the local link is destroyed on return, which logs "close" after the attach entry.
    if (auto error = enter(*connection.state(), std::move(call), fault)) return fail(*error);
    return connection;
  }

  std::optional<TargetLink> connection_;
};

}  // namespace

SimulatedTarget::SimulatedTarget() : state_(std::make_shared<detail::SimulatedState>()) {
  // No lock is needed yet, because no other handle shares the state during construction.
  State& s = *state_;
  s.probes = {{"STLink V2-1", 0x0483, 0x374B, "066DFF485550755187121723", "ST-LINK"}};
  s.flash_range = {0x0800'0000, 512 * 1024};
  s.ram_range = {0x2000'0000, 128 * 1024};
  s.flash.assign(s.flash_range.size, 0xFF);
  s.ram.assign(s.ram_range.size, 0);
  s.registers[0xE004'2000] = 0x1000'6431;               // DBGMCU_IDCODE: revision, device 0x431
  // 512 shifted by 16 gives 0x02000000, so the upper half-word of this word reads as 512 (KB).
  s.registers[0x1FFF'7A20] = std::uint32_t{512} << 16;  // flash size in the upper half
}

SimulatedTarget::~SimulatedTarget() = default;

void SimulatedTarget::set_probes(std::vector<ProbeInfo> probes) {
  Lock lock(state_->mutex);
  state_->probes = std::move(probes);
}

void SimulatedTarget::set_register(std::uint64_t address, std::uint32_t value) {
  Lock lock(state_->mutex);
  state_->registers[address] = value;
}

void SimulatedTarget::set_unreadable(std::uint64_t address, std::string error) {
  Lock lock(state_->mutex);
  state_->unreadable[address] = std::move(error);
}

void SimulatedTarget::on_run(std::function<void()> boot) {
  Lock lock(state_->mutex);
  // An empty function turns the boot step off again.
  state_->boot = std::move(boot);
}

void SimulatedTarget::set_fault(ProbeFault fault, std::string error) {
  Lock lock(state_->mutex);
  // Scripting the same fault again replaces its text.
  state_->faults[fault] = std::move(error);
}

void SimulatedTarget::clear_fault(ProbeFault fault) {
  Lock lock(state_->mutex);
  state_->faults.erase(fault);
}

Status SimulatedTarget::write_ram(std::uint64_t address, std::span<const std::uint8_t> bytes) {
  Lock lock(state_->mutex);
  // Goes straight to memory without enter, so the simulated firmware's writes neither show up
  // among the calls nor meet scripted faults.
  return write_locked(*state_, address, bytes);
}

Result<std::vector<std::uint8_t>> SimulatedTarget::memory_at(std::uint64_t address, std::uint64_t size) const {
  Lock lock(state_->mutex);
  // Reads the raw bytes: scripted registers and unreadable addresses have no effect here. The
  // result is a copy, so it stays valid after the unlock.
  const std::uint8_t* bytes = memory_locked(*state_, address, size);
  if (!bytes) return fail("no memory at " + format_hex(address));
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::vector<std::string> SimulatedTarget::calls() const {
  Lock lock(state_->mutex);
  return state_->calls;
}

void SimulatedTarget::clear_calls() {
  Lock lock(state_->mutex);
  state_->calls.clear();
}

int SimulatedTarget::open_connections() const {
  Lock lock(state_->mutex);
  return state_->connections;
}

std::vector<ProbeInfo> SimulatedTarget::list_probes() {
  enter(*state_, "list_probes");
  Lock lock(state_->mutex);
  return state_->probes;
}

Result<std::unique_ptr<Probe>> SimulatedTarget::open(const ProbeInfo& probe) {
  if (auto error = enter(*state_, "open " + probe.identifier, ProbeFault::Open)) return fail(*error);
  {
    // The block ends the lock before the TargetLink below is built, whose constructor locks the
    // same mutex. A probe that is not listed fails here, before a connection is counted, so no
    // "close" is logged for it.
    Lock lock(state_->mutex);
    if (std::find(state_->probes.begin(), state_->probes.end(), probe) == state_->probes.end())
      return fail("probe " + probe.identifier + " is not connected");
  }
  return std::unique_ptr<Probe>(std::make_unique<SimulatedProbe>(TargetLink(state_)));
}

}  // namespace qv
