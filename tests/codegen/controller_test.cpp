// The generated bus controller types: which methods a controller spec selects, and
// their desktop and hardware bodies.
#include "codegen/peripheral_controller/controller.h"

#include <gtest/gtest.h>

#include "codegen/peripheral_controller/plan.h"
#include "codegen/codegen_fixture.h"

namespace qv::test {
namespace {

// Sets what the three buses have in common. The I2C directions and the two tracking flags keep
// their defaults, so a test that needs them must switch them on itself.
ControllerSpec spec_of(BusKind kind, std::set<std::uint8_t> widths, bool blocking, bool async_mode) {
  ControllerSpec spec;
  spec.bus_kind = kind;
  spec.widths = std::move(widths);
  spec.needs_blocking = blocking;
  spec.needs_async = async_mode;
  return spec;
}

// The transfer methods of a controller text, in order (`new` is always there).
std::vector<std::string> method_names(const std::string& text) {
  // Collects names in the order they are written, so comparing the lists checks order as well as
  // selection. The constructor does not appear in the expected lists: a controller without
  // transfer methods gives an empty one.
  std::vector<std::string> names;
  for (std::size_t at = 0; (at = text.find("    pub fn ", at)) != std::string::npos;) {
    // The marker is 11 characters long, four spaces and "pub fn ", so at now stands on the first
    // letter of the name, which runs up to the "(".
    at += 11;
    names.push_back(text.substr(at, text.find('(', at) - at));
  }
  return names;
}

TEST(PeripheralControllers, GoldenTexts) {
  // These three specs switch on both modes and, where they apply, both widths or both directions,
  // so the stored files cover nearly every kind of method body.
  ControllerSpec spi = spec_of(BusKind::Spi, {k_width_8, k_width_16}, true, true);
  spi.track_poll_max = spi.track_stall_max_us = true;
  ControllerSpec i2c = spec_of(BusKind::I2c, {k_width_16}, true, true);
  i2c.i2c_read = i2c.i2c_write = true;
  // QSPI transfers whole commands, so its width set can stay empty.
  ControllerSpec qspi = spec_of(BusKind::Qspi, {}, true, true);
  qspi.track_poll_max = qspi.track_stall_max_us = true;
  const struct {
    const char* instance;
    ControllerSpec spec;
    bool desktop;
    const char* file;
  } rows[] = {
      {"SPI2", spi, false, "controller_spi_firmware.rs"},
      {"SPI2", spi, true, "controller_spi_desktop.rs"},
      {"I2C1", i2c, false, "controller_i2c_firmware.rs"},
      {"I2C1", i2c, true, "controller_i2c_desktop.rs"},
      {"QSPI", qspi, false, "controller_qspi_firmware.rs"},
      {"QSPI", qspi, true, "controller_qspi_desktop.rs"},
  };
  // The whole text is compared, so any change to the emitter's wording or spacing means the stored
  // files have to be updated with it.
  for (const auto& row : rows)
    EXPECT_EQ(emit_peripheral_controllers(row.instance, row.spec, row.desktop, "Tim2"), golden(row.file)) << row.file;
}

// Methods are selected by mode, by width and, for I2C, by direction. For one width, blocking gives
// one method and asynchronous gives two, a start and a poll; SPI with both modes and both widths
// therefore has 3 + 3 = 6.
TEST(PeripheralControllers, MethodsSelectedByTheSpec) {
  ControllerSpec i2c_read = spec_of(BusKind::I2c, {k_width_8, k_width_16}, true, false);
  i2c_read.i2c_read = true;
  ControllerSpec i2c_write_async = spec_of(BusKind::I2c, {k_width_8}, false, true);
  i2c_write_async.i2c_write = true;
  using Names = std::vector<std::string>;
  // The last two rows show that a mode alone selects nothing: SPI also needs a width, and I2C
  // needs a direction, which the "flags select nothing" row leaves off.
  const struct {
    const char* label;
    ControllerSpec spec;
    Names methods;
  } rows[] = {
      {"I2C read-only, blocking-only, both widths", i2c_read, Names{"try_read_blocking_u8", "try_read_blocking_u16"}},
      {"I2C write-only, asynchronous", i2c_write_async, Names{"try_start_write_async_u8", "poll_write_async_u8"}},
      {"SPI both modes and widths: u8 first", spec_of(BusKind::Spi, {k_width_16, k_width_8}, true, true),
       Names{"try_blocking_u8", "try_start_async_u8", "poll_async_u8", "try_blocking_u16", "try_start_async_u16",
             "poll_async_u16"}},
      {"QSPI ignores widths", spec_of(BusKind::Qspi, {k_width_16}, true, false), Names{"try_blocking_command"}},
      {"SPI without widths", spec_of(BusKind::Spi, {}, true, true), Names{}},
      {"flags select nothing", spec_of(BusKind::I2c, {k_width_8}, true, true), Names{}},
  };
  // Desktop and firmware must offer the same methods, because the model code calls them by name on
  // both targets.
  for (const auto& row : rows)
    for (const bool desktop : {false, true})
      EXPECT_EQ(method_names(emit_peripheral_controllers("BUS1", row.spec, desktop, "Tim2")), row.methods) << row.label;
}

TEST(PeripheralControllers, OptionalFieldsFollowTheFlags) {
  // All four combinations are tried, since the two flags are independent and the initialiser has
  // to list exactly the fields the struct declares, or the Rust would not compile.
  const struct {
    bool poll_max, stall_max;
    const char* init;
  } rows[] = {
      {false, false, "        Self { busy: false, in_flight: false, poll_count: 0, owner: 0 }\n"},
      {true, false, "        Self { busy: false, in_flight: false, poll_count: 0, owner: 0, poll_max: 0 }\n"},
      {false, true, "        Self { busy: false, in_flight: false, poll_count: 0, owner: 0, stall_max_us: 0 }\n"},
      {true, true,
       "        Self { busy: false, in_flight: false, poll_count: 0, owner: 0, poll_max: 0, stall_max_us: 0 }\n"},
  };
  for (const auto& row : rows) {
    ControllerSpec spec = spec_of(BusKind::Spi, {k_width_8}, true, true);
    spec.track_poll_max = row.poll_max;
    spec.track_stall_max_us = row.stall_max;
    const std::string text = emit_peripheral_controllers("SPI1", spec, false, "Tim2");
    const std::string label = std::string("poll_max ") + (row.poll_max ? "on" : "off") + ", stall " +
                              (row.stall_max ? "on" : "off");
    EXPECT_NE(text.find(row.init), std::string::npos) << label;
    // Comparing presence with the flag checks both ways: the field is there when the flag is on
    // and absent when it is off.
    EXPECT_EQ(text.find("    pub poll_max: u32,\n") != std::string::npos, row.poll_max) << label;
    EXPECT_EQ(text.find("    pub stall_max_us: u32,\n") != std::string::npos, row.stall_max) << label;
    // The declaration alone is not enough, so this looks for the assignment that updates the
    // maximum, and the next check for the start time of the stall measurement.
    EXPECT_EQ(text.find("self.poll_max = ") != std::string::npos, row.poll_max) << label;
    EXPECT_EQ(text.find("_stall_t0") != std::string::npos, row.stall_max) << label;
    // The desktop stubs never time a stall.
    EXPECT_EQ(emit_peripheral_controllers("SPI1", spec, true, "Tim2").find("_stall_t0"), std::string::npos) << label;
  }
}

// Tim5 is used because the other tests pass Tim2: a timer name fixed in the emitter would pass
// there and fail here.
TEST(PeripheralControllers, StallLinesUseTheFirmwaresMonotonicType) {
  ControllerSpec spec = spec_of(BusKind::Spi, {k_width_8}, true, false);
  spec.track_stall_max_us = true;
  const std::string text = emit_peripheral_controllers("SPI1", spec, false, "Tim5");
  EXPECT_NE(text.find("        let _stall_t0 = Tim5::now();\n"), std::string::npos) << text;
  // The elapsed time is cast to u32 to fit the stall_max_us field.
  EXPECT_NE(text.find("        let _stall_us = (Tim5::now() - _stall_t0).to_micros() as u32;\n"), std::string::npos);
  EXPECT_EQ(text.find("Tim2"), std::string::npos);
  // The QSPI command method has its own emitter function that takes the timer name as an argument,
  // so it is checked separately.
  EXPECT_EQ(emit_qspi_blocking_command_method(false, true, "Tim5").find("Tim2"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
