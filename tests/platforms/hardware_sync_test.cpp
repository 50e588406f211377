// The synchronisation functions between the hardware and the model: inputs into work
// slots, work slots and constants onto pins and PWM duties, and the deferred register
// writes and bus transfers.
#include <gtest/gtest.h>

#include <limits>

#include "platforms/firmware_app_fixture.h"
#include "platforms/stm32/peripheral_plan.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using test::FirmwareApp;
using test::FirmwareModel;
using test::line_with;
using test::number;
using test::RecordingStrategy;
using test::text;

// Builds small block models, has FirmwareApp generate the Rust synchronisation code for them, and
// compares that text with the expected lines. Work slots appear as literal numbers, so the order
// in which a test adds its blocks matters. Memory slots are instead looked up in the block layout
// or the peripheral plan and put into the expected text. The deferred tests also check that
// writes_register_flush and writes_bus_flush agree with the functions found in the text.
ParameterValue flag(bool value) { return ParameterValue::bool_value(value); }
using test::integer;

// Leaves all other settings at their defaults, so tests using it vary only in when outputs are
// written.
Stm32ExportSettings timed(OutputTiming timing) {
  Stm32ExportSettings settings;
  settings.output_timing = timing;
  return settings;
}

TEST(HardwareSync, InputsFromAdcsAndPins) {
  FirmwareModel model;
  // Takes sys.work_float[0], which is why the first analog input below lands in slot 1. Logic
  // signals are numbered in an array of their own, so the digital input gets sys.work_logic[0].
  model.add("Constant", 0x01);
  // Without a vref the conversion is expected to scale by 3.300000.
  model.add("AnalogIn", 0x10, {{"pin", text("PA0")}, {"instance", text("ADC1")}});
  model.add("DigitalIn", 0x11, {{"pin", text("PC1")}});
  model.add("AnalogIn", 0x12, {{"pin", text("PA0")}, {"instance", text("ADC2")}, {"vref", number(5.0f)}});
  // PC1 is already a digital input and is read here through ADC1 as well; both reads are expected.
  // The infinite vref has to come out as f32::INFINITY, because Rust has no numeric literal for
  // it.
  model.add("AnalogIn", 0x13, {{"pin", text("PC1")}, {"instance", text("ADC1")},
                               {"vref", number(std::numeric_limits<float>::infinity())}});
  // Its markers, such as <adc_read adc1 pa0>, take the place of the chip's own read code, so the
  // test pins only the order of the reads and the scaling after each one.
  const RecordingStrategy strategy;
  // The expected text is shorter than 600 characters, so on a match the cut removes nothing: any
  // function after sync_outputs would make the comparison fail.
  EXPECT_EQ(FirmwareApp(model).sync(strategy).substr(0, 600), R"(    #[allow(unused_variables)]
    fn sync_inputs(sys: &mut SystemState, res: &mut HardwareResources) {
<adc_read adc1 pa0>
        sys.work_float[1] = (sample as f32 / 4095.0) * 3.300000;
        sys.work_logic[0] = res.pin_pc1.is_high();
<adc_read adc2 pa0>
        sys.work_float[2] = (sample as f32 / 4095.0) * 5.000000;
<adc_read adc1 pc1>
        sys.work_float[3] = (sample as f32 / 4095.0) * f32::INFINITY;
    }

    #[allow(unused_variables)]
    fn sync_outputs(sys: &SystemState, res: &mut HardwareResources) {
    }

)");
}

TEST(HardwareSync, PinOutputsByTheirFirstInput) {
  FirmwareModel model;
  // A float source drives the pin high only above 0.0, so -2.0 means low at run time. The
  // generated line still contains the comparison; the constant is not folded into a plain set_low.
  model.add("Constant", 0x01, {{"value", number(-2.0f)}});
  model.add("LogicConstant", 0x02);
  model.add("ConstantQ31", 0x03);
  model.add("DigitalOut", 0x10, {{"pin", text("PA5")}});  // unconnected: its default, false
  model.add("DigitalOut", 0x11, {{"pin", text("PA6")}});
  model.add("DigitalOut", 0x12, {{"pin", text("PA7")}});
  model.add("DigitalOut", 0x13, {{"pin", text("PB0")}});
  // The type of the source decides the form of the line: float is compared with 0.0, logic is used
  // directly as the condition, and Q31 gives no line.
  model.wire(0x01, "out", 0x11, "val").wire(0x02, "out", 0x12, "val").wire(0x03, "out", 0x13, "val");
  const std::string sync = FirmwareApp(model).sync();
  EXPECT_EQ(line_with(sync, "pin_pa5"), "        res.pin_pa5.set_low();");
  EXPECT_EQ(line_with(sync, "pin_pa6"),
            "        if sys.work_float[0] > 0.0 { res.pin_pa6.set_high(); } else { res.pin_pa6.set_low(); }");
  EXPECT_EQ(line_with(sync, "pin_pa7"),
            "        if sys.work_logic[0] { res.pin_pa7.set_high(); } else { res.pin_pa7.set_low(); }");
  // line_with gives an empty string when no line matches, so this checks absence.
  EXPECT_EQ(line_with(sync, "pin_pb0"), "") << "a Q31 signal drives no pin";
}

TEST(HardwareSync, PwmDutiesByChannelInput) {
  FirmwareModel model;
  model.add("Constant", 0x01);
  model.add("LogicConstant", 0x02);
  model.add("AdvancedPWM", 0x10,
            {{"timer_instance", text("TIM1")}, {"max_input", number(2.5f)}, {"ch1_pin", text("PA8")},
             {"ch1n_pin", text("PB13")}, {"ch2_pin", text("PA9")}, {"ch3_pin", text("PA10")}});
  model.wire(0x01, "out", 0x10, "duty_ch1").wire(0x02, "out", 0x10, "duty_ch3");
  // Adds the CH4 pin straight to the PWM block's parameters. With no wire to its input, CH4 must
  // still get a duty line, with the literal 0.000000_f32.
  model.last().parameter_values.insert_or_assign("ch4_pin", text("PA11"));
  const RecordingStrategy strategy;
  const std::string sync = FirmwareApp(model).sync(strategy);
  // CH1 and CH1N share the first input; CH2 is unconnected; CH3 reads a logic slot.
  EXPECT_NE(sync.find("<duty tim1_1 sys.work_float[0] 2.500000>\n<duty tim1_1 sys.work_float[0] 2.500000>\n"
                      "<duty tim1_2 0.000000_f32 2.500000>\n<duty tim1_4 0.000000_f32 2.500000>\n    }\n"),
            std::string::npos)
      << sync;
  // CH3 has a pin and a wire, but its source is a logic signal, which gives no duty.
  EXPECT_EQ(sync.find("tim1_3"), std::string::npos);
}

TEST(HardwareSync, AFullScaleThatIsNoPositiveNumberRefusesTheBuild) {
  struct Case {
    const char* label;
    float max_input;
    const char* shown;
  };
  // Infinity is refused here, although the ADC reference voltage above accepts it. Zero counts as
  // not positive, and each value must appear in the message in the form given by shown.
  for (const Case& c : {Case{"NaN", std::numeric_limits<float>::quiet_NaN(), "NaN"},
                        Case{"negative", -3.3f, "-3.3"},
                        Case{"zero", 0.0f, "0.0"},
                        Case{"infinite", std::numeric_limits<float>::infinity(), "inf"}}) {
    FirmwareModel model;
    model.add("PWMUnit4Ch", 0x10, {{"timer_instance", text("TIM2")}, {"max_input", number(c.max_input)},
                                   {"ch1_pin", text("PA0")}});
    const std::string sync = FirmwareApp(model).sync();
    // The generator reports the bad value by writing compile_error! into the Rust code, so the
    // failure comes when the firmware is compiled rather than during export.
    EXPECT_EQ(line_with(sync, "compile_error"),
              std::string("        compile_error!(\"PWM on TIM2: the maximum input ") + c.shown +
                  " is not a positive number\");")
        << c.label;
    // No duty may be computed next to the error.
    EXPECT_EQ(line_with(sync, "let duty"), "") << c.label;
  }
}

// Two register writes (16 and 32 bits) and a register read, bound in that order.
FirmwareModel register_model() {
  FirmwareModel model;
  // The width of 16 gives a u16 pointer and cast in the volatile write; the second write sets no
  // width and is expected as u32.
  model.add("RegisterWrite", 0x10, {{"address", text("0x40020014")}, {"access_width", integer(16)}});
  model.add("RegisterRead", 0x11, {{"address", text("0x40020018")}});
  model.add("RegisterWrite", 0x12, {{"address", text("0x4002001C")}});
  return model;
}

TEST(HardwareSync, DeferredRegisterWritesBySlot) {
  const FirmwareApp app(register_model(), timed(OutputTiming::Deferred));
  const std::string sync = app.sync();
  // The value to write is kept in the block's integer memory until the flush, so the expected
  // index comes from the layout instead of being fixed here.
  const std::size_t first = block_layout(app.simulation(), 0x10)->integer_memory_base;
  const std::size_t second = block_layout(app.simulation(), 0x12)->integer_memory_base;
  // The expected text lists 0x10 before 0x12; this confirms that slot order and block order agree.
  ASSERT_LT(first, second);
  const auto write = [](const char* address, const char* type, std::size_t slot) {
    return "        unsafe { core::ptr::write_volatile(" + std::string(address) + " as *mut " + type +
           ", (sys.memory_integer[" + std::to_string(slot) + "]) as " + type + "); }\n";
  };
  // Matches the function from its attribute to its closing brace, so the register read between the
  // two writes must add nothing to the flush.
  EXPECT_NE(sync.find("    #[allow(unused_variables)]\n    fn flush_deferred_registers(sys: &SystemState) {\n" +
                      write("0x40020014", "u16", first) + write("0x4002001C", "u32", second) + "    }\n\n"),
            std::string::npos)
      << sync;
  EXPECT_TRUE(writes_register_flush(app.app()));
  EXPECT_FALSE(writes_bus_flush(app.app()));
  EXPECT_EQ(sync.find("fn flush_deferred_bus"), std::string::npos);
}

TEST(HardwareSync, DesktopRegisterFileWritesBySlot) {
  // The last argument selects the desktop form: a register_write call with the address and the
  // slot, with no volatile pointer write and no cast to u16 even though the access width is 16.
  const FirmwareApp app(register_model(), timed(OutputTiming::ImmediateGrouped), IntegrationMethod::Euler, true);
  const std::size_t first = block_layout(app.simulation(), 0x10)->integer_memory_base;
  EXPECT_EQ(line_with(app.sync(), "register_write(0x40020014u32"),
            "        register_write(0x40020014u32, sys.memory_integer[" + std::to_string(first) + "]);");
}

TEST(HardwareSync, NoFlushFunctionsWithoutDeferredWork) {
  FirmwareModel plain;
  plain.add("Constant", 0x01);
  // Each case lacks one of the two conditions for a flush: the first has register writes but
  // immediate timing, the second has deferred timing but nothing to write.
  const struct {
    const char* label;
    FirmwareApp app;
  } cases[] = {
      {"Immediate with register writes", FirmwareApp(register_model(), timed(OutputTiming::Immediate))},
      {"Deferred with nothing to flush", FirmwareApp(plain, timed(OutputTiming::Deferred))},
  };
  for (const auto& c : cases) {
    const std::string sync = c.app.sync();
    // The shared prefix covers both the register and the bus flush function.
    EXPECT_EQ(sync.find("flush_deferred"), std::string::npos) << c.label;
    EXPECT_FALSE(writes_register_flush(c.app.app())) << c.label;
    EXPECT_FALSE(writes_bus_flush(c.app.app())) << c.label;
  }
}

TEST(HardwareSync, DeferredBusTransfersByRequestSlot) {
  FirmwareModel model;
  // A transfer joins the deferred flush when async_mode and defer_transfer are both set. It names
  // no instance and is expected on spi1; the 16-bit frame selects try_start_async_u16.
  model.add("SPITransfer", 0x10, {{"async_mode", flag(true)}, {"defer_transfer", flag(true)}, {"frame_width", integer(16)}});
  model.add("SPITransfer", 0x11, {{"instance", text("SPI2")}, {"async_mode", flag(true)}});  // not deferred
  model.add("I2CWriteRegister", 0x12, {{"async_mode", flag(true)}, {"defer_transfer", flag(true)},
                                       {"device_addr", text("0x50")}, {"reg_addr", text("0x10")}});
  model.add("I2CReadRegister", 0x13, {{"async_mode", flag(true)}, {"defer_transfer", flag(true)},
                                      {"device_addr", text("0x51")}, {"reg_addr", text("0x11")}});
  model.add("QSPIFlashRead", 0x14, {{"async_mode", flag(true)}, {"defer_transfer", flag(true)}});
  const FirmwareApp app(model, timed(OutputTiming::Deferred));
  const std::string sync = app.sync();
  const BusBlockPlan* plans[5] = {};
  // The ids 0x10 to 0x14 map to indexes 0 to 4, so a bus block with a higher id would need a
  // larger array.
  for (const auto& [id, plan] : app.context().peripheral_plan.bus_blocks) plans[id.value - 0x10] = &plan;
  // In the expected text, mem_slots[0] holds the request and, for the SPI and I2C writes,
  // mem_slots[2] holds the data to send.
  const auto slot = [&](int k, std::size_t index) { return std::to_string(plans[k]->mem_slots[index]); };
  const auto owner = [&](int k) { return std::to_string(plans[k]->owner) + "u16"; };
  // Index 1, the SPI2 block, is left out because nothing below reads its plan.
  ASSERT_TRUE(plans[0] && plans[2] && plans[3] && plans[4]);

  const std::size_t head = sync.find("    #[allow(unused_variables)]\n    fn flush_deferred_bus(sys: &mut SystemState) {\n");
  ASSERT_NE(head, std::string::npos) << sync;
  // A transfer starts only if its request slot is nonzero and the bus is idle. The start result is
  // discarded, and the block does not clear the request slot.
  const std::string spi = "    if sys.memory_integer[" + slot(0, 0) + "] != 0 && !sys.spi1.in_flight {\n"
                          "        let tx = sys.memory_integer[" + slot(0, 2) + "] as u16;\n"
                          "        let _ = sys.spi1.try_start_async_u16(tx, " + owner(0) + ");\n    }\n";
  // Addresses given as hex text come out as decimal u8 literals: device 0x50 becomes 80u8 and
  // register 0x10 becomes 16u8. In the read below, 0x51 and 0x11 become 81u8 and 17u8.
  const std::string write = "    if sys.memory_integer[" + slot(2, 0) + "] != 0 && !sys.i2c1.in_flight {\n"
                            "        let data = sys.memory_integer[" + slot(2, 2) + "] as u8;\n"
                            "        let _ = sys.i2c1.try_start_write_async_u8(80u8, 16u8, data, " + owner(2) + ");\n    }\n";
  const std::string read = "    if sys.memory_integer[" + slot(3, 0) + "] != 0 && !sys.i2c1.in_flight {\n"
                           "        let _ = sys.i2c1.try_start_read_async_u8(81u8, 17u8, " + owner(3) + ");\n    }\n";
  const std::size_t at_spi = sync.find(spi), at_write = sync.find(write), at_read = sync.find(read);
  // Only the start of the QSPI block and its closing call are checked; the command fields between
  // them are not pinned by this test.
  const std::size_t at_qspi = sync.find("    if sys.memory_integer[" + slot(4, 0) + "] != 0 && !sys.qspi.in_flight {\n"
                                        "        let addr = sys.memory_integer[");
  ASSERT_NE(at_spi, std::string::npos) << sync;
  ASSERT_NE(at_write, std::string::npos) << sync;
  ASSERT_NE(at_read, std::string::npos) << sync;
  ASSERT_NE(at_qspi, std::string::npos) << sync;
  EXPECT_NE(sync.find("        };\n        let _ = sys.qspi.try_start_async_command(&cmd, " + owner(4) + ");\n    }\n"),
            std::string::npos);
  // The SPI2 transfer is asynchronous but not deferred, so its bus must not appear anywhere in the
  // synchronisation code.
  EXPECT_EQ(sync.find("spi2"), std::string::npos);
  EXPECT_LT(head, at_spi);
  EXPECT_LT(at_spi, at_write);  // request slots rise in block order
  EXPECT_LT(at_write, at_read);
  EXPECT_LT(at_read, at_qspi);
  EXPECT_TRUE(writes_bus_flush(app.app()));
}

}  // namespace
}  // namespace qv
