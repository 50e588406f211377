#include "platforms/stm32/probe/probe_backend.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qv {

std::string probe_description(const ProbeInfo& probe) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned{probe.vendor_id}, unsigned{probe.product_id});
  return probe.identifier + " (VID:PID " + ids + ", SN " + probe.serial_number.value_or("none") + ", " +
         probe.probe_type + ")";
}

std::string probe_name(const ProbeInfo& probe) {
  return probe.identifier + " (SN: " + probe.serial_number.value_or("Unknown") + ")";
}

bool same_probe(const ProbeInfo& held, const ProbeInfo& listed) {
  if (!held.serial_number) return listed == held;
  return listed.serial_number == held.serial_number && listed.vendor_id == held.vendor_id &&
         listed.product_id == held.product_id;
}

const ProbeInfo* find_probe(const std::vector<ProbeInfo>& probes, const ProbeInfo& held) {
  const auto found =
      std::find_if(probes.begin(), probes.end(), [&](const ProbeInfo& p) { return same_probe(held, p); });
  return found == probes.end() ? nullptr : &*found;
}

Status TargetMemory::write_word32(std::uint64_t address, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  return write(address, bytes);
}

}  // namespace qv
