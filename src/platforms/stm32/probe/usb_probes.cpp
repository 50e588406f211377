/*
 * Walks the devices libusb reports and turns those that are debug probes into a sorted list of
 * ProbeInfo. Each device is first judged by its ids alone, then opened if it may be a probe, and
 * judged again with its product string. The helpers turn a failed open or an unreadable string
 * into "none", so one bad device doesn't end the scan. The context is made before any handle and
 * outlives them all.
 */
#include "platforms/stm32/probe/usb_probes.h"

#include <libusb.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qv {

namespace {

struct ContextDeleter {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct HandleDeleter {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using UsbContext = std::unique_ptr<libusb_context, ContextDeleter>;
using UsbHandle = std::unique_ptr<libusb_device_handle, HandleDeleter>;

// An ASCII string descriptor, or none when the device has none or it cannot be read.
std::optional<std::string> string_descriptor(libusb_device_handle* handle, std::uint8_t index) {
  // Index 0 is USB's way of saying the device has no such string; a null handle comes from a
  // failed open.
  if (!handle || index == 0) return std::nullopt;
  unsigned char text[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  if (n <= 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

// libusb writes '?' for what is not ASCII, so only plain serial characters are trusted.
bool plain_serial(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
           c == '.';
  });
}

// Bus number, then the port numbers from the root: where the probe is plugged in.
std::vector<std::uint8_t> usb_location(libusb_device* device) {
  std::uint8_t ports[8];
  // Depth is 0 or an error code when there are no ports to tell, and the location is then the bus
  // number alone.
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  std::vector<std::uint8_t> location{libusb_get_bus_number(device)};
  if (depth > 0) location.insert(location.end(), ports, ports + depth);
  return location;
}

}  // namespace

std::optional<std::string_view> usb_probe_type(std::uint16_t vendor_id, std::uint16_t product_id,
                                               std::string_view product) {
  const bool stlink = std::any_of(k_stlink_usb_ids.begin(), k_stlink_usb_ids.end(), [&](const UsbId& id) {
    return id.vendor_id == vendor_id && id.product_id == product_id;
  });
  if (stlink) return k_stlink_type;
  // The match is case-sensitive and may lie anywhere in the string; an empty product never
  // matches.
  if (product.find(k_cmsis_dap_type) != std::string_view::npos) return k_cmsis_dap_type;
  return std::nullopt;
}

std::vector<ProbeInfo> list_usb_probes() {
  libusb_context* raw_context = nullptr;
  if (libusb_init(&raw_context) != 0) return {};
  const UsbContext context(raw_context);
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context.get(), &devices);
  if (count < 0) return {};

  std::vector<std::pair<std::vector<std::uint8_t>, ProbeInfo>> found;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = devices[i];
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
    // With an empty product only the ids can match, so 0x0483/0x374b passes here and a CMSIS-DAP
    // probe does not.
    const bool stlink_ids = usb_probe_type(descriptor.idVendor, descriptor.idProduct, {}).has_value();
    // Only a device that may be a probe is opened; an ST-LINK is one even unopened.
    if (!stlink_ids && descriptor.iProduct == 0) continue;
    libusb_device_handle* raw_handle = nullptr;
    if (libusb_open(device, &raw_handle) != 0) raw_handle = nullptr;
    const UsbHandle handle(raw_handle);
    // The temporary product string dies with this statement, but the type returned views a
    // constant, so it stays valid.
    const auto type = usb_probe_type(descriptor.idVendor, descriptor.idProduct,
                                     string_descriptor(handle.get(), descriptor.iProduct).value_or(""));
    if (!type) continue;
    auto serial = string_descriptor(handle.get(), descriptor.iSerialNumber);
    if (serial && !plain_serial(*serial)) serial.reset();
    found.push_back({usb_location(device),
                     {std::string(*type), descriptor.idVendor, descriptor.idProduct, std::move(serial), std::string(*type)}});
  }
  // The 1 also drops the list's reference to each device, so no device pointer may be used after
  // this.
  libusb_free_device_list(devices, 1);

  // Locations compare number by number: {1, 2} comes before {1, 2, 3}, and that before {1, 10}.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProbeInfo> probes;
  for (auto& entry : found) probes.push_back(std::move(entry.second));
  return probes;
}

}  // namespace qv
