// The firmware's side of RTT on a SimulatedTarget, for tests: a control block in the
// target's RAM and up buffer 0, filled from a recorded byte stream the way firmware
// writes it: at the write offset, wrapping at the buffer's end, only into free room,
// so bytes the host has not read are never overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platforms/stm32/probe/simulated_target.h"

namespace qv {

class SimulatedRttFirmware {
 public:
  struct Layout {
    std::uint64_t control_block = 0x2000'0400;
    std::uint32_t max_up = 3;  // only up buffer 0 is set up; the others have size 0
    std::uint32_t max_down = 3;
    std::uint32_t buffer_size = 1024;
    std::uint32_t start_offset = 0;  // read and write offset at start: where the stream enters the ring
  };

  // Writes the control block with up buffer 0 ("Terminal") into the target's RAM; the
  // ring buffer and the name follow the block.
  SimulatedRttFirmware(SimulatedTarget& target, Layout layout);

  // Appends bytes to the stream still to be written.
  void record(std::string_view bytes);
  // Writes up to `max_bytes` of the stream, as much as the buffer has room for; the
  // number of bytes written.
  std::size_t feed(std::size_t max_bytes = SIZE_MAX);
  // Writes `bytes` whole when the buffer has room for all of them, else nothing, as the
  // firmware's channel does in its skip mode; whether it wrote them.
  bool write_whole(std::string_view bytes);
  // Recorded bytes not yet written into the buffer.
  std::size_t pending() const { return stream_.size() - written_; }

  const Layout& layout() const { return layout_; }
  // Bytes the buffer has room for now.
  std::uint32_t room() const;
  std::uint64_t up_descriptor(unsigned number) const;
  std::uint32_t buffer_address() const;

 private:
  // Writes `size` bytes at the write offset and moves it on.
  void put(const char* bytes, std::size_t size);

  SimulatedTarget& target_;
  Layout layout_;
  std::string stream_;
  std::size_t written_ = 0;
  std::uint32_t write_offset_;
};

}  // namespace qv
