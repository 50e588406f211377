/*
 * Builds an RTT control block in simulated RAM and then plays the firmware's part, copying bytes
 * into the ring and moving the write offset on. The write offset lives in a member, while the read
 * offset is fetched from RAM each time because the host moves it. Both writers check the free room
 * before they call put, which does no check itself.
 */
#include "platforms/stm32/probe/simulated_rtt.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platforms/stm32/probe/rtt.h"

namespace qv {

namespace {

// Stores the value little-endian whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Memory of the simulated RAM that a test laid out wrongly is a fault of the test.
template <class T>
const T& require(const Result<T>& result) {
  // The returned reference points into the result, so a caller that keeps it must keep the result
  // alive too.
  if (!result) throw std::logic_error("simulated RTT firmware: " + result.error());
  return *result;
}

}  // namespace

SimulatedRttFirmware::SimulatedRttFirmware(SimulatedTarget& target, Layout layout)
    : target_(target), layout_(layout), write_offset_(layout.start_offset) {
  const std::uint64_t descriptors = std::uint64_t{layout.max_up} + layout.max_down;
  // The vector starts zeroed, which leaves the descriptors other than up buffer 0 with size 0.
  std::vector<std::uint8_t> block(k_rtt_header_size + descriptors * k_rtt_descriptor_size);
  std::copy(k_rtt_id.begin(), k_rtt_id.end(), block.begin());
  put32(&block[16], layout.max_up);
  put32(&block[20], layout.max_down);
  if (layout.max_up > 0) {
    std::uint8_t* up0 = &block[k_rtt_header_size];
    put32(up0, buffer_address() + layout.buffer_size);  // the name follows the buffer
    put32(up0 + 4, buffer_address());
    put32(up0 + 8, layout.buffer_size);
    // Write and read offsets start equal, so the ring is empty wherever it begins.
    put32(up0 + 12, layout.start_offset);
    put32(up0 + 16, layout.start_offset);
  }
  require(target_.write_ram(layout.control_block, block));
  // The length 9 takes in the terminating zero, so a reader can find the name's end.
  static constexpr std::string_view k_name{"Terminal", 9};
  require(target_.write_ram(buffer_address() + layout.buffer_size,
                            {reinterpret_cast<const std::uint8_t*>(k_name.data()), k_name.size()}));
}

std::uint64_t SimulatedRttFirmware::up_descriptor(unsigned number) const {
  return layout_.control_block + k_rtt_header_size + number * k_rtt_descriptor_size;
}

std::uint32_t SimulatedRttFirmware::buffer_address() const {
  const std::uint64_t end = up_descriptor(layout_.max_up + layout_.max_down);
  // Rounds up to a multiple of 8: 0x200004A1 gives 0x200004A8, and an aligned address stays as it
  // is.
  return static_cast<std::uint32_t>((end + 7) & ~std::uint64_t{7});
}

void SimulatedRttFirmware::record(std::string_view bytes) { stream_.append(bytes); }

std::uint32_t SimulatedRttFirmware::room() const {
  const auto read_offset_bytes = target_.memory_at(up_descriptor(0) + 16, 4);
  const std::uint32_t read_offset = load_le32(require(read_offset_bytes).data());
  // Adding the size first keeps the unsigned difference from wrapping: with size 1024, read 10 and
  // write 1000, the room is 33.
  const std::uint32_t size = layout_.buffer_size;
  // One byte stays free, so that equal offsets always mean an empty buffer.
  return (read_offset + size - write_offset_ - 1) % size;
}

void SimulatedRttFirmware::put(const char* bytes, std::size_t size) {
  const std::uint32_t buffer = layout_.buffer_size;
  for (std::size_t done = 0; done < size;) {
    // Stops at the buffer's end: 50 bytes at offset 1000 of 1024 go as 24, then 26 from offset 0.
    const std::size_t n = std::min<std::size_t>(size - done, buffer - write_offset_);
    require(target_.write_ram(buffer_address() + write_offset_, {reinterpret_cast<const std::uint8_t*>(bytes + done), n}));
    done += n;
    write_offset_ = static_cast<std::uint32_t>((write_offset_ + n) % buffer);
  }
  // The offset is stored after the data, so the host never sees it cover bytes not yet written.
  std::array<std::uint8_t, 4> offset;
  put32(offset.data(), write_offset_);
  require(target_.write_ram(up_descriptor(0) + 12, offset));
}

std::size_t SimulatedRttFirmware::feed(std::size_t max_bytes) {
  // Gives 0 when the stream is used up or the ring is full.
  const std::size_t total = std::min({max_bytes, pending(), std::size_t{room()}});
  put(stream_.data() + written_, total);
  written_ += total;
  return total;
}

bool SimulatedRttFirmware::write_whole(std::string_view bytes) {
  if (bytes.size() > room()) return false;
  // These bytes bypass the recorded stream, so pending() does not change.
  put(bytes.data(), bytes.size());
  return true;
}

}  // namespace qv
