/*
 * Runs the RTT reader against a simulated board whose RAM the tests fill by hand or through
 * SimulatedRttFirmware. A test plants a control block, attaches an RttConnection to it through
 * RttBoard, then lists the up channels or reads one, and compares results, error texts and the
 * words left in target RAM. The block has to be in place before attaching, since attaching is what
 * finds and checks it.
 */
#include "platforms/stm32/probe/rtt.h"

#include <gtest/gtest.h>

#include <string>

#include "platforms/probe/rtt_fixture.h"

namespace qv {
namespace {

// Members are initialised in declaration order and later ones need earlier ones: the session
// attaches to target, and core and ram come from the session. Reordering them would read a member
// not yet built.
struct RttBoard {
  SimulatedTarget target;
  std::unique_ptr<ProbeSession> session = test::attach_simulated(target);
  Core& core = **session->core(0);
  std::vector<AddressRange> ram = session->ram();

  Result<RttConnection> attach(RttScanRegion region) { return RttConnection::attach(core, ram, region); }
  void write(std::uint64_t address, std::string_view bytes) {
    ASSERT_TRUE(target.write_ram(address, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  }
  void write32(std::uint64_t address, std::uint32_t value) { ASSERT_TRUE(core.write_word32(address, value)); }
  std::uint32_t read32(std::uint64_t address) { return *core.read_word32(address); }
};

// The explicit length keeps the six trailing NULs; without it the string would end at the first
// NUL, after 10 characters.
const std::string k_id("SEGGER RTT\0\0\0\0\0\0", 16);

TEST(Rtt, FindsTheControlBlockAtItsAddressOrInRam) {
  RttBoard board;
  // A control block whose id straddles two pieces of the RAM scan, and an earlier copy
  // of the id whose counts do not fit in RAM.
  const std::uint64_t block = 0x2000'3FF8;
  SimulatedRttFirmware firmware(board.target, {.control_block = block, .max_up = 2, .max_down = 1});
  board.write(0x2000'0100, k_id);
  // The up count lies 16 bytes into the block, right after the id. At 24 bytes a descriptor this
  // many cannot fit, so the RAM scan has to pass over the copy and go on to the real block.
  board.write32(0x2000'0110, 0x7FFF'FFFF);

  for (const RttScanRegion region : {RttScanRegion{}, RttScanRegion{block}}) {
    SCOPED_TRACE(describe_scan_region(region));
    const auto rtt = board.attach(region);
    ASSERT_TRUE(rtt) << rtt.error();
    EXPECT_EQ(rtt->control_block(), block);
    EXPECT_EQ(rtt->max_up_channels(), 2u);
    EXPECT_EQ(rtt->max_down_channels(), 1u);
  }
  EXPECT_EQ(describe_scan_region({}), "Ram");
  EXPECT_EQ(describe_scan_region({0x2000'0400}), "Exact(536871936)");
}

TEST(Rtt, RefusesWhatIsNoControlBlock) {
  const struct {
    const char* label;
    std::function<void(RttBoard&)> script;
    RttScanRegion region;
    std::string error;
  } cases[] = {
      {"empty RAM", [](RttBoard&) {}, {}, "no RTT control block found in RAM"},
      {"no id at the address", [](RttBoard&) {}, {0x2000'0400}, "no RTT control block at 0x20000400"},
      {"address outside RAM", [](RttBoard&) {}, {0x0800'0000},
       "no RTT control block at 0x8000000: the address lies outside RAM"},
      {"negative count",
       [](RttBoard& b) {
         b.write(0x2000'0400, k_id);
         b.write32(0x2000'0410, 0xFFFF'FFFF);
       },
       {0x2000'0400},
       "the RTT control block at 0x20000400 is corrupt: -1 up and 0 down buffers do not fit in RAM"},
      {"descriptors past the end of RAM",
       [](RttBoard& b) {
         b.write(0x2001'FF00, k_id);
         // A 24-byte header and 20 descriptors of 24 bytes make 504 bytes, while only 256 remain
         // before RAM ends at 0x20020000.
         b.write32(0x2001'FF10, 20);
       },
       {0x2001'FF00},
       "the RTT control block at 0x2001FF00 is corrupt: 20 up and 0 down buffers do not fit in RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RttBoard board;
    c.script(board);
    const auto rtt = board.attach(c.region);
    ASSERT_FALSE(rtt);
    EXPECT_EQ(rtt.error(), c.error);
  }
}

TEST(Rtt, ListsUpChannelsWithASoundBuffer) {
  RttBoard board;
  SimulatedRttFirmware firmware(board.target, {.max_up = 4, .buffer_size = 256});
  // Channel 1 has no buffer yet; channel 2 points into flash; channel 3 is sound.
  board.write32(firmware.up_descriptor(2) + 4, 0x0800'0000);
  board.write32(firmware.up_descriptor(2) + 8, 64);
  board.write32(firmware.up_descriptor(3) + 4, 0x2000'8000);
  board.write32(firmware.up_descriptor(3) + 8, 64);
  board.write32(firmware.up_descriptor(3) + 20, 2);

  const auto rtt = board.attach({0x2000'0400});
  ASSERT_TRUE(rtt) << rtt.error();
  const auto channels = rtt->up_channels(board.core);
  ASSERT_TRUE(channels) << channels.error();
  ASSERT_EQ(channels->size(), 2u);
  const RttUpChannel& zero = channels->at(0);
  EXPECT_EQ(zero.number, 0u);
  EXPECT_EQ(zero.descriptor, 0x2000'0418u);
  EXPECT_EQ(zero.buffer, firmware.buffer_address());
  EXPECT_EQ(zero.name_pointer, firmware.buffer_address() + 256);
  EXPECT_EQ(zero.size, 256u);
  EXPECT_EQ(channels->at(1).number, 3u);
  EXPECT_EQ(channels->at(1).flags, 2u);
  // The call itself succeeds and the value inside is empty: a channel without a usable buffer is
  // absent, not an error.
  EXPECT_FALSE(*rtt->up_channel(board.core, 1));
  EXPECT_TRUE(*rtt->up_channel(board.core, 3));
}

TEST(Rtt, ReadsAcrossTheWrapAndMovesTheReadOffsetOn) {
  RttBoard board;
  // Writing starts at offset 12, so abcd fills 12 to 15 and efghij wraps round to 0 to 5. The
  // six-byte read below takes abcd and ef and leaves the read offset at 2.
  SimulatedRttFirmware firmware(board.target, {.buffer_size = 16, .start_offset = 12});
  firmware.record("abcdefghij");
  ASSERT_EQ(firmware.feed(), 10u);
  const auto rtt = board.attach({0x2000'0400});
  ASSERT_TRUE(rtt) << rtt.error();
  const RttUpChannel channel = **rtt->up_channel(board.core, 0);
  const std::uint64_t read_offset = firmware.up_descriptor(0) + 16;

  std::array<std::uint8_t, 6> out{};
  auto read = rtt->read(board.core, channel, out);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*read)), "abcdef");
  EXPECT_EQ(board.read32(read_offset), 2u);

  firmware.record("klmnopqrstuvwxyz");  // fills the ring up to one byte before the read offset
  // Four unread bytes and the one kept free leave 16 - 4 - 1 = 11, so k to u go in and the write
  // offset becomes (6 + 11) mod 16 = 1.
  EXPECT_EQ(firmware.feed(), 11u);
  std::array<std::uint8_t, 32> rest{};
  read = rtt->read(board.core, channel, rest);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*read)), "ghijklmnopqrstu");
  EXPECT_EQ(board.read32(read_offset), 1u);

  board.target.clear_calls();
  read = rtt->read(board.core, channel, rest);
  EXPECT_EQ(*read, 0u);
  EXPECT_EQ(board.target.calls(), std::vector<std::string>{"read 0x20000418 24"}) << "nothing written back";

  // Offsets in this ring run from 0 to 15, so 16 is refused rather than wrapped to 0.
  board.write32(read_offset, 16);
  read = rtt->read(board.core, channel, rest);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "RTT up channel 0 is corrupt: offsets 16 and 1 in a buffer of 16 bytes");
}

}  // namespace
}  // namespace qv
