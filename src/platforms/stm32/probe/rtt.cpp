/*
 * Finds an RTT control block in target RAM, lists its up channels and drains their ring buffers,
 * all through the caller's TargetMemory. attach() checks a header and keeps its address, its
 * counts and a copy of the RAM ranges; later calls test every buffer against those ranges.
 * Descriptors are read afresh each time, because the firmware changes them while it runs. The one
 * thing written to the target is a channel's read offset, after its data has been copied.
 */
#include "platforms/stm32/probe/rtt.h"

#include <algorithm>
#include <utility>

#include "base/number_format.h"

namespace qv {

namespace {

// The RAM is searched in pieces of this size, each overlapping the last by the id's
// length less one, so an id across two pieces is found.
constexpr std::uint64_t k_scan_chunk = 16 * 1024;

// The whole span must lie in a single range: one that runs from one range into an adjacent one is
// refused. The result points into `ram`.
const AddressRange* range_holding(std::span<const AddressRange> ram, std::uint64_t address, std::uint64_t size) {
  for (const AddressRange& r : ram)
    if (r.contains(address, size)) return &r;
  return nullptr;
}

// Needs 24 readable bytes at `d`. The values are positional, so their order must follow the
// members of RttUpChannel; the word at 16 is the read offset that read() writes back.
RttUpChannel decode_descriptor(unsigned number, std::uint64_t address, const std::uint8_t* d) {
  return {number,           address,           load_le32(d),      load_le32(d + 4),
          load_le32(d + 8), load_le32(d + 12), load_le32(d + 16), load_le32(d + 20)};
}

// Why a descriptor cannot be used, or nothing when its buffer is sound.
std::optional<std::string> descriptor_fault(std::span<const AddressRange> ram, const RttUpChannel& c) {
  // Tested first because contains() accepts a length of 0, and read() later divides by the size.
  if (c.size == 0) return "has no buffer";
  if (!range_holding(ram, c.buffer, c.size))
    return "buffer at " + format_hex(c.buffer) + " of " + std::to_string(c.size) + " bytes lies outside RAM";
  return std::nullopt;
}

std::string channel_name(const RttUpChannel& c) { return "RTT up channel " + std::to_string(c.number); }

}  // namespace

std::string describe_scan_region(const RttScanRegion& region) {
  // The address is printed in decimal: 0x20000000 gives "Exact(536870912)".
  return region.exact ? "Exact(" + std::to_string(*region.exact) + ")" : "Ram";
}

// An exact address is tried once and its own error returned; otherwise RAM is scanned and
// header_at() judges each hit. An empty `cancelled` means the scan cannot be called off.
Result<RttConnection> RttConnection::attach(TargetMemory& memory, std::span<const AddressRange> ram,
                                           const RttScanRegion& region, const std::function<bool()>& cancelled) {
  // The header at `address`: its counts, or why it is no control block.
  const auto header_at = [&](std::uint64_t address) -> Result<RttConnection> {
    const AddressRange* range = range_holding(ram, address, k_rtt_header_size);
    if (!range) return fail("no RTT control block at " + format_hex(address) + ": the address lies outside RAM");
    std::array<std::uint8_t, k_rtt_header_size> header;
    if (Status read = memory.read(address, header); !read) return fail(read.error());
    if (!std::equal(k_rtt_id.begin(), k_rtt_id.end(), header.begin()))
      return fail("no RTT control block at " + format_hex(address));
    // Read as signed so that a garbage count such as 0xFFFFFFFF shows as -1 and is refused. The
    // clamp to 0 keeps a negative count from becoming a huge sum before that test.
    const auto max_up = static_cast<std::int32_t>(load_le32(&header[16]));
    const auto max_down = static_cast<std::int32_t>(load_le32(&header[20]));
    const std::uint64_t descriptors = std::uint64_t(std::max(max_up, 0)) + std::uint64_t(std::max(max_down, 0));
    const std::uint64_t block_size = k_rtt_header_size + descriptors * k_rtt_descriptor_size;
    if (max_up < 0 || max_down < 0 || !range->contains(address, block_size))
      return fail("the RTT control block at " + format_hex(address) + " is corrupt: " + std::to_string(max_up) +
                  " up and " + std::to_string(max_down) + " down buffers do not fit in RAM");
    return RttConnection(address, static_cast<std::uint32_t>(max_up), static_cast<std::uint32_t>(max_down),
                         {ram.begin(), ram.end()});
  };
  if (region.exact) return header_at(*region.exact);

  std::vector<std::uint8_t> chunk;
  for (const AddressRange& range : ram) {
    // A range of 40 KiB is read from 0, 16384 and 32768, the last piece being 8192 bytes. A range
    // shorter than the id is skipped.
    for (std::uint64_t at = 0; at + k_rtt_id.size() <= range.size; at += k_scan_chunk) {
      chunk.resize(std::min(k_scan_chunk + k_rtt_id.size() - 1, range.size - at));
      if (cancelled && cancelled()) return fail("the search was called off");
      // A failed read here ends the whole search, while a hit whose header cannot be read is
      // passed over like a stray copy.
      if (Status read = memory.read(range.start + at, chunk); !read) return fail(read.error());
      for (auto hit = chunk.begin();
           (hit = std::search(hit, chunk.end(), k_rtt_id.begin(), k_rtt_id.end())) != chunk.end(); ++hit) {
        // A stray copy of the id is no control block: search on.
        if (auto found = header_at(range.start + at + std::uint64_t(hit - chunk.begin()))) return found;
      }
    }
  }
  return fail("no RTT control block found in RAM");
}

Result<std::vector<RttUpChannel>> RttConnection::up_channels(TargetMemory& memory) const {
  // attach() found room for this many descriptors in RAM, which bounds the allocation.
  std::vector<std::uint8_t> descriptors(max_up_ * k_rtt_descriptor_size);
  const std::uint64_t first = control_block_ + k_rtt_header_size;
  if (Status read = memory.read(first, descriptors); !read) return fail(read.error());
  std::vector<RttUpChannel> channels;
  for (unsigned i = 0; i < max_up_; ++i) {
    const std::uint64_t offset = i * k_rtt_descriptor_size;
    RttUpChannel channel = decode_descriptor(i, first + offset, descriptors.data() + offset);
    // Unusable descriptors are left out but numbers stay table indexes: if 1 has no buffer, the
    // list holds 0 and 2. Look channels up by number, not by position.
    if (!descriptor_fault(ram_, channel)) channels.push_back(channel);
  }
  return channels;
}

// A failed read is an error; a channel that is absent or unusable is an empty optional.
Result<std::optional<RttUpChannel>> RttConnection::up_channel(TargetMemory& memory, unsigned number) const {
  auto channels = up_channels(memory);
  if (!channels) return fail(channels.error());
  for (const RttUpChannel& c : *channels)
    if (c.number == number) return std::optional(c);
  return std::optional<RttUpChannel>();
}

Result<std::size_t> RttConnection::read(TargetMemory& memory, const RttUpChannel& channel,
                                        std::span<std::uint8_t> out) const {
  // The firmware moves the write offset on while we read: take one snapshot of the
  // descriptor and trust nothing from before it.
  std::array<std::uint8_t, k_rtt_descriptor_size> bytes;
  if (Status read = memory.read(channel.descriptor, bytes); !read) return fail(read.error());
  const RttUpChannel now = decode_descriptor(channel.number, channel.descriptor, bytes.data());
  if (auto fault = descriptor_fault(ram_, now)) return fail(channel_name(now) + " " + *fault);
  // An offset equal to the size is refused too. The loop below relies on both being inside the
  // buffer, or its lengths could wrap around.
  if (now.write_offset >= now.size || now.read_offset >= now.size)
    return fail(channel_name(now) + " is corrupt: offsets " + std::to_string(now.read_offset) + " and " +
                std::to_string(now.write_offset) + " in a buffer of " + std::to_string(now.size) + " bytes");

  std::size_t copied = 0;
  std::uint32_t read_offset = now.read_offset;
  // With size 1024, read offset 1000 and write offset 10, the first pass copies 24 bytes and wraps
  // to 0, the second copies 10. If `out` holds 30, the second copies 6 and the other 4 wait for
  // the next call.
  while (read_offset != now.write_offset && copied < out.size()) {
    // Up to the write offset, or up to the buffer's end when the data wraps.
    const std::uint32_t end = now.write_offset > read_offset ? now.write_offset : now.size;
    const std::size_t n = std::min<std::size_t>(end - read_offset, out.size() - copied);
    // Failing here leaves the target's read offset alone, so the bytes already copied are still
    // unread there.
    if (Status read = memory.read(std::uint64_t{now.buffer} + read_offset, out.subspan(copied, n)); !read)
      return fail(read.error());
    copied += n;
    read_offset = static_cast<std::uint32_t>((read_offset + n) % now.size);
  }
  if (copied == 0) return copied;
  // Comes after the copying because moving the offset hands the space back to the firmware, which
  // may overwrite it at once.
  if (Status write = memory.write_word32(channel.descriptor + 16, read_offset); !write) return fail(write.error());
  return copied;
}

}  // namespace qv
