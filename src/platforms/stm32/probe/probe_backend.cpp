/*
 * Decides when two probe records mean the same device and turns records into text, on one rule: a
 * serial number counts when it is present and not empty. known_serial() applies that rule, and the
 * matching, key and label code goes through it, so they agree on which probes are nameless. Apart
 * from these, a word for target memory is split into bytes.
 */
#include "platforms/stm32/probe/probe_backend.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qv {

// The view points into `probe`, so it must not outlive that record.
std::optional<std::string_view> known_serial(const ProbeInfo& probe) {
  if (!probe.serial_number || probe.serial_number->empty()) return std::nullopt;
  return std::string_view(*probe.serial_number);
}

namespace {

std::string serial_text(const ProbeInfo& probe) { return std::string(known_serial(probe).value_or("Unknown")); }

}  // namespace

std::string probe_description(const ProbeInfo& probe) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned{probe.vendor_id}, unsigned{probe.product_id});
  return probe.identifier + " (VID:PID " + ids + ", SN: " + serial_text(probe) + ", " + probe.probe_type + ")";
}

std::string probe_name(const ProbeInfo& probe) { return probe.identifier + " (SN: " + serial_text(probe) + ")"; }

// The leading word keeps a probe with a serial number from sharing a key with a nameless one.
// ProbeClaims hashes this key into a file name, so windows meet on one claim only while they build
// it alike.
std::string probe_key(const ProbeInfo& probe) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned{probe.vendor_id}, unsigned{probe.product_id});
  if (const auto serial = known_serial(probe)) return "serial\n" + std::string(ids) + "\n" + std::string(*serial);
  return "unnamed\n" + std::string(ids) + "\n" + probe.probe_type + "\n" + probe.identifier;
}

bool same_probe(const ProbeInfo& held, const ProbeInfo& listed) {
  const std::optional<std::string_view> serial = known_serial(held);
  if (!serial) return !known_serial(listed) && listed.identifier == held.identifier &&
                      listed.vendor_id == held.vendor_id && listed.product_id == held.product_id &&
                      listed.probe_type == held.probe_type;
  return known_serial(listed) == serial && listed.vendor_id == held.vendor_id && listed.product_id == held.product_id;
}

const ProbeInfo* find_probe(const std::vector<ProbeInfo>& probes, const ProbeInfo& held) {
  const auto found =
      std::find_if(probes.begin(), probes.end(), [&](const ProbeInfo& p) { return same_probe(held, p); });
  return found == probes.end() ? nullptr : &*found;
}

// With a serial number only the same probe counts; two nameless probes of one type at places 0 and
// 2 give {0, 2} for either.
std::vector<std::size_t> probes_reached(const std::vector<ProbeInfo>& probes, const ProbeInfo& probe) {
  std::vector<std::size_t> reached;
  for (std::size_t i = 0; i < probes.size(); ++i)
    if (same_probe(probe, probes[i]) || (!known_serial(probe) && probes[i].probe_type == probe.probe_type))
      reached.push_back(i);
  return reached;
}

// Shifts fix the byte order whatever the host's: 0x11223344 goes out as 44 33 22 11.
Status TargetMemory::write_word32(std::uint64_t address, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  return write(address, bytes);
}

}  // namespace qv
