#include "platforms/stm32/probe/probe_backend.h"

#include <array>
#include <cstdio>

namespace qv {

std::string probe_description(const ProbeInfo& probe) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned{probe.vendor_id}, unsigned{probe.product_id});
  return probe.identifier + " (VID:PID " + ids + ", SN " + probe.serial_number.value_or("none") + ", " +
         probe.probe_type + ")";
}

Status TargetMemory::write_word32(std::uint64_t address, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  return write(address, bytes);
}

}  // namespace qv
