/*
 * Checks the simulated probe and chip themselves: what memory answers, which calls are logged, how
 * scripted faults surface and which progress events erasing and flashing send. Control runs from
 * SimulatedTarget through an opened probe to a session and its cores, while the target holds the
 * memory, faults, call log and connection count they share. A test can therefore inspect the
 * target after the session is gone, and it scripts a fault before the call that is to fail.
 */
#include "platforms/stm32/probe/simulated_target.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <variant>

namespace qv {
namespace {

// For cases where both steps succeed: EXPECT records a failure but does not stop the dereference
// after it. The probe handle ends with this function, yet the connection stays open until the
// returned session is destroyed.
std::unique_ptr<ProbeSession> attach(SimulatedTarget& target, AttachMode mode = AttachMode::Normal) {
  auto probe = target.open(target.list_probes().at(0));
  EXPECT_TRUE(probe) << probe.error();
  auto session = (*probe)->attach("STM32F411CE", mode);
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

// Events in a compact text form: "bar Erase 16384", "start Erase", "+1024 Erase", "end Erase", "failed Program".
void record(std::vector<std::string>& out, const FlashProgressEvent& event) {
  // Indexed by the operation's integer value, so the order here has to follow that of the enum.
  static constexpr const char* names[] = {"Fill", "Erase", "Program", "Verify"};
  struct Text {
    std::string operator()(const FlashProgressEvent::AddProgressBar& e) const {
      return std::string("bar ") + names[int(e.operation)] + " " + (e.total ? std::to_string(*e.total) : "none");
    }
    std::string operator()(const FlashProgressEvent::Started& e) const {
      return std::string("start ") + names[int(e.operation)];
    }
    std::string operator()(const FlashProgressEvent::Progress& e) const {
      return "+" + std::to_string(e.size) + " " + names[int(e.operation)];
    }
    std::string operator()(const FlashProgressEvent::Finished& e) const {
      return std::string("end ") + names[int(e.operation)];
    }
    std::string operator()(const FlashProgressEvent::Failed& e) const {
      return std::string("failed ") + names[int(e.operation)];
    }
  };
  // std::visit needs an overload for each alternative, so a new kind of event does not compile
  // until Text can write it.
  out.push_back(std::visit(Text{}, event.kind));
}

TEST(SimulatedTarget, MemoryRegistersAndTheCallLog) {
  SimulatedTarget target;
  target.set_unreadable(0x2000'0100, "SWD fault");
  {
    auto session = attach(target);
    EXPECT_EQ(session->ram(), (std::vector<AddressRange>{{0x2000'0000, 128 * 1024}}));
    auto core = session->core(0);
    ASSERT_TRUE(core);
    Core& c = **core;
    EXPECT_EQ(*c.read_word32(0xE004'2000), 0x1000'6431u);
    EXPECT_EQ(*c.read_word32(0x1FFF'7A20) >> 16, 512u);
    EXPECT_EQ(*c.read_word32(0x0800'0000), 0xFFFF'FFFFu) << "flash starts erased";
    ASSERT_TRUE(c.write_word32(0x2000'0010, 0x1234'5678));
    std::array<std::uint8_t, 4> bytes{};
    ASSERT_TRUE(c.read(0x2000'0010, bytes));
    // The word is stored little-endian: the low byte 0x78 of 0x12345678 comes first.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));

    EXPECT_TRUE(c.read(0x2000'00F0, bytes)) << "reads before the unreadable word work";
    // Four bytes from 0x200000F0 end at 0x200000F3, but 32 run to 0x2000010F and cover the
    // unreadable word, which fails the whole read.
    std::array<std::uint8_t, 32> wide{};
    EXPECT_EQ(c.read(0x2000'00F0, wide).error(), "SWD fault");
    EXPECT_EQ(c.read_word32(0x4000'0000).error(), "no memory at 0x40000000");
    EXPECT_EQ(c.read(0x2001'FFFE, bytes).error(), "no memory at 0x2001FFFE") << "past the end of RAM";
    EXPECT_EQ(c.write_word32(0x0800'0000, 0).error(), "no writable memory at 0x8000000");
    EXPECT_TRUE(c.reset_and_halt(std::chrono::milliseconds(100)));
    EXPECT_EQ(session->core(1).error(), "the target has no core 1");
    EXPECT_EQ(target.open_connections(), 1);
  }
  // Leaving the scope above destroyed the session, which closes the connection and logs the final
  // "close".
  EXPECT_EQ(target.open_connections(), 0);
  // Calls that fail are logged as well, such as the read past RAM and the request for core 1. A
  // word read has its own entry, while a word write appears as a write of 4 bytes.
  const std::vector<std::string> expected{
      "list_probes",
      "open STLink V2-1",
      "attach STM32F411CE",
      "core 0",
      "read32 0xE0042000",
      "read32 0x1FFF7A20",
      "read32 0x8000000",
      "write 0x20000010 4",
      "read 0x20000010 4",
      "read 0x200000F0 4",
      "read 0x200000F0 32",
      "read32 0x40000000",
      "read 0x2001FFFE 4",
      "write 0x8000000 4",
      "reset_and_halt 100 ms",
      "core 1",
      "close",
  };
  EXPECT_EQ(target.calls(), expected);

  const std::array<std::uint8_t, 2> firmware{0xAB, 0xCD};
  ASSERT_TRUE(target.write_ram(0x2000'0200, firmware));
  EXPECT_EQ(*target.memory_at(0x2000'0200, 2), std::vector<std::uint8_t>(firmware.begin(), firmware.end()));
  // 0x20020000 is the first address after the 128 KiB of RAM.
  EXPECT_FALSE(target.write_ram(0x2002'0000, firmware));
}

TEST(SimulatedTarget, AttachingUsesTheProbeUp) {
  SimulatedTarget target;
  target.set_fault(ProbeFault::AttachUnderReset, "target did not respond to the reset sequence");
  auto probe = target.open(target.list_probes().at(0));
  ASSERT_TRUE(probe);
  EXPECT_EQ(target.open_connections(), 1);
  EXPECT_EQ((*probe)->attach("STM32F411CE", AttachMode::UnderReset).error(),
            "target did not respond to the reset sequence");
  EXPECT_EQ(target.open_connections(), 0) << "a failed attach closes the probe";
  EXPECT_FALSE((*probe)->attach("STM32F411CE", AttachMode::Normal)) << "it must be opened again";

  auto again = target.open(target.list_probes().at(0));
  ASSERT_TRUE(again);
  // The scripted fault is still set, but it belongs to attaching under reset only, so a normal
  // attach goes through.
  auto session = (*again)->attach("STM32F411CE", AttachMode::Normal);
  EXPECT_TRUE(session);
  EXPECT_EQ(target.open_connections(), 1);

  ProbeInfo stranger = target.list_probes().at(0);
  // The name is unchanged and only the serial number differs, which is enough for the probe to
  // count as another one.
  stranger.serial_number = "0000";
  EXPECT_EQ(target.open(stranger).error(), "probe STLink V2-1 is not connected");
  target.set_probes({});
  EXPECT_TRUE(target.list_probes().empty());
}

template <class R>
std::string error_of(const R& result) {
  // Success gives an empty text, so one comparison covers both the failing and the passing call.
  return result ? "" : result.error();
}

TEST(SimulatedTarget, ScriptedFaultsFailTheirCall) {
  const struct {
    ProbeFault fault;
    std::function<std::string(SimulatedTarget&)> call;  // the error text of the call, empty on success
  } cases[] = {
      {ProbeFault::Open, [](SimulatedTarget& t) { return error_of(t.open(t.list_probes()[0])); }},
      {ProbeFault::Attach,
       [](SimulatedTarget& t) { return error_of((*t.open(t.list_probes()[0]))->attach("X", AttachMode::Normal)); }},
      {ProbeFault::AttachDebugPort,
       [](SimulatedTarget& t) { return error_of((*t.open(t.list_probes()[0]))->attach_debug_port()); }},
      {ProbeFault::MemoryAp,
       [](SimulatedTarget& t) {
         return error_of((*(*t.open(t.list_probes()[0]))->attach_debug_port())->memory_ap(0));
       }},
      {ProbeFault::Core, [](SimulatedTarget& t) { return error_of(attach(t)->core(0)); }},
      {ProbeFault::Erase, [](SimulatedTarget& t) { return error_of(attach(t)->erase_chip({})); }},
      {ProbeFault::Flash,
       [](SimulatedTarget& t) {
         return error_of(attach(t)->flash({"fw.elf", {{0x0800'0000, {1, 2}}}}, {}));
       }},
  };
  for (const auto& c : cases) {
    SimulatedTarget target;
    target.set_fault(c.fault, "scripted");
    EXPECT_EQ(c.call(target), "scripted") << int(c.fault);
    // The probes and sessions are temporaries inside the call, so they are gone by now and no
    // connection may be left, whichever step failed.
    EXPECT_EQ(target.open_connections(), 0) << int(c.fault);
    // Repeating the same call without the fault shows that nothing but the fault made it fail.
    target.clear_fault(c.fault);
    EXPECT_EQ(c.call(target), "") << int(c.fault);
  }
}

TEST(SimulatedTarget, ChipEraseReportsEachSector) {
  SimulatedTarget target;
  auto session = attach(target);
  // Something must be programmed first, or the check for 0xFF bytes at the end would pass on flash
  // that was never erased.
  ASSERT_TRUE(session->flash({"fw.elf", {{0x0800'0000, {1, 2, 3}}}}, {}));
  std::vector<std::string> events;
  ASSERT_TRUE(session->erase_chip([&](const FlashProgressEvent& e) { record(events, e); }));
  // 524288 bytes in sectors of 16384 give 32 progress events; the bar, the start and the end are
  // the other three.
  ASSERT_EQ(events.size(), 3u + 32u);
  EXPECT_EQ(events[0], "bar Erase 524288");
  EXPECT_EQ(events[1], "start Erase");
  EXPECT_EQ(events[2], "+16384 Erase");
  EXPECT_EQ(events.back(), "end Erase");
  EXPECT_EQ(*target.memory_at(0x0800'0000, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));

  target.set_fault(ProbeFault::Erase, "erase timed out");
  events.clear();
  EXPECT_EQ(session->erase_chip([&](const FlashProgressEvent& e) { record(events, e); }).error(), "erase timed out");
  EXPECT_EQ(events, (std::vector<std::string>{"start Erase", "failed Erase"}));
}

TEST(SimulatedTarget, FlashingErasesProgramsAndVerifiesLikeAFlashLoader) {
  SimulatedTarget target;
  auto session = attach(target);
  // 1500 bytes at the end of sector 0 run into sector 1; 10 more bytes in sector 3.
  const std::vector<std::uint8_t> big(1500, 0x11), small(10, 0x22);
  // The first segment ends at 0x080044DC, with 256 bytes in sector 0 and 1244 in sector 1. With
  // sector 3 that makes three erased sectors, 3 * 16384 = 49152 bytes; sector 2 is not among them.
  const ElfImage image{"fw.elf", {{0x0800'3F00, big}, {0x0800'C000, small}}};
  std::vector<std::string> events;
  ASSERT_TRUE(session->flash(image, [&](const FlashProgressEvent& e) { record(events, e); }));
  // Programming goes in pieces of at most 1024 bytes and does not join segments: 1500 becomes 1024
  // + 476, and the 10 bytes follow alone. Verifying reports once per segment.
  const std::vector<std::string> expected{
      "bar Erase 49152", "bar Program 1510", "bar Verify 1510", "start Erase",   "+16384 Erase", "+16384 Erase",
      "+16384 Erase",    "end Erase",        "start Program",   "+1024 Program", "+476 Program", "+10 Program",
      "end Program",     "start Verify",     "+1500 Verify",    "+10 Verify",    "end Verify",
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(*target.memory_at(0x0800'3F00, 1500), big);
  EXPECT_EQ(*target.memory_at(0x0800'C000, 10), small);
  EXPECT_EQ(*target.memory_at(0x0800'C00A, 1), std::vector<std::uint8_t>{0xFF});

  events.clear();
  EXPECT_EQ(session->flash({"fw.elf", {{0x2000'0000, small}}}, [&](const FlashProgressEvent& e) { record(events, e); })
                .error(),
            "segment at 0x20000000 lies outside flash");
  // The segment addresses are checked before any work starts, so a refused image sends no event at
  // all.
  EXPECT_TRUE(events.empty());

  target.set_fault(ProbeFault::Flash, "flash algorithm failed");
  EXPECT_EQ(session->flash(image, [&](const FlashProgressEvent& e) { record(events, e); }).error(),
            "flash algorithm failed");
  // Only the last two events are pinned: the scripted fault strikes in the programming step, after
  // whatever was reported before it.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "start Program");
  EXPECT_EQ(events.back(), "failed Program");
}

}  // namespace
}  // namespace qv
