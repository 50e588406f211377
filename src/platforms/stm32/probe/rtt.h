// RTT (real-time transfer) over target memory: the firmware keeps a control block in
// its RAM with ring buffers per channel; the host finds the block, reads what the
// firmware wrote to an up buffer and moves the buffer's read offset on.
//
// Control block of a 32-bit target, little-endian:
//   0  id, 16 bytes: "SEGGER RTT" padded with zero bytes
//   16 maximum number of up buffers (i32)
//   20 maximum number of down buffers (i32)
//   24 up buffer descriptors, then down buffer descriptors, 24 bytes each:
//      name pointer, buffer pointer, size, write offset, read offset, flags (u32 each)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platforms/stm32/probe/probe_backend.h"

namespace qv {

inline constexpr std::array<std::uint8_t, 16> k_rtt_id{'S', 'E', 'G', 'G', 'E', 'R', ' ', 'R', 'T', 'T'};
inline constexpr std::uint64_t k_rtt_header_size = 24;
inline constexpr std::uint64_t k_rtt_descriptor_size = 24;

// The little-endian word at `p`, as the target stores it.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Where the control block is searched: one exact address, or all of RAM.
struct RttScanRegion {
  std::optional<std::uint64_t> exact;  // empty: the whole RAM
  friend bool operator==(const RttScanRegion&, const RttScanRegion&) = default;
};

// "Ram", or "Exact(536871936)" with the address in decimal, as status lines show it.
std::string describe_scan_region(const RttScanRegion& region);

// An up buffer as its descriptor read at one moment.
struct RttUpChannel {
  unsigned number = 0;
  std::uint64_t descriptor = 0;  // address of the descriptor in the control block
  std::uint32_t name_pointer = 0;
  std::uint32_t buffer = 0;  // address of the ring buffer
  std::uint32_t size = 0;
  std::uint32_t write_offset = 0;
  std::uint32_t read_offset = 0;
  std::uint32_t flags = 0;
};

// A found control block. Descriptors are read again on every call, since the
// firmware sets its buffers up after the block itself.
class RttConnection {
 public:
  // Finds the control block by its id at `region`, which must lie in `ram`. Buffers
  // outside `ram` are refused. A search of the RAM stops, failing, once `cancelled`
  // answers true (asked before each piece it reads).
  static Result<RttConnection> attach(TargetMemory& memory, std::span<const AddressRange> ram,
                                      const RttScanRegion& region, const std::function<bool()>& cancelled = {});

  std::uint64_t control_block() const { return control_block_; }
  std::uint32_t max_up_channels() const { return max_up_; }
  std::uint32_t max_down_channels() const { return max_down_; }

  // The up buffers with a size and a buffer inside RAM, in number order.
  Result<std::vector<RttUpChannel>> up_channels(TargetMemory& memory) const;
  // The up buffer `number`, or none when it is missing or refused.
  Result<std::optional<RttUpChannel>> up_channel(TargetMemory& memory, unsigned number) const;

  // Copies what lies between the read and the write offset (wrapping at the buffer's
  // end) into `out`, as much as fits, and writes the new read offset back. The
  // number of bytes read.
  Result<std::size_t> read(TargetMemory& memory, const RttUpChannel& channel, std::span<std::uint8_t> out) const;

 private:
  RttConnection(std::uint64_t control_block, std::uint32_t max_up, std::uint32_t max_down,
                std::vector<AddressRange> ram)
      : control_block_(control_block), max_up_(max_up), max_down_(max_down), ram_(std::move(ram)) {}

  std::uint64_t control_block_;
  std::uint32_t max_up_;
  std::uint32_t max_down_;
  std::vector<AddressRange> ram_;
};

}  // namespace qv
