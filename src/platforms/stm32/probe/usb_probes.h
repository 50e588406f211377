// Debug probes on USB, found the way openocd's interface scripts find them: ST-LINK
// probes by their vendor and product ids, CMSIS-DAP probes by their product string.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platforms/stm32/probe/probe_backend.h"

namespace qv {

// The probe types, also the probes' identifiers.
inline constexpr std::string_view k_stlink_type = "ST-LINK";
inline constexpr std::string_view k_cmsis_dap_type = "CMSIS-DAP";

struct UsbId {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
};

// The pairs of `hla_vid_pid` in interface/stlink.cfg, which interface/stlink-dap.cfg
// repeats for `st-link vid_pid`: ST-LINK/V1, V2, V2-1 and V3 in their variants.
inline constexpr std::array<UsbId, 9> k_stlink_usb_ids{{{0x0483, 0x3744},
                                                        {0x0483, 0x3748},
                                                        {0x0483, 0x374b},
                                                        {0x0483, 0x374d},
                                                        {0x0483, 0x374e},
                                                        {0x0483, 0x374f},
                                                        {0x0483, 0x3752},
                                                        {0x0483, 0x3753},
                                                        {0x0483, 0x3754}}};

// The probe type of a USB device: ST-LINK by its ids; otherwise CMSIS-DAP when the
// product string holds "CMSIS-DAP" (interface/cmsis-dap.cfg names no ids, and the
// CMSIS-DAP standard asks that string of every such probe); else none.
std::optional<std::string_view> usb_probe_type(std::uint16_t vendor_id, std::uint16_t product_id,
                                               std::string_view product);

// The debug probes on USB, in bus order. A device that cannot be opened to read its
// strings is listed without a serial number (an ST-LINK) or not at all (a CMSIS-DAP,
// which only its product string tells apart). Serial numbers of other characters than
// ASCII letters, digits, '-', '_' and '.', as some old ST-LINK/V2 report, count as none.
std::vector<ProbeInfo> list_usb_probes();

}  // namespace qv
