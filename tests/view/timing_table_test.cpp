// The on-target timing rows: CPU load and its colour, overruns, and stall rows named by
// the role of their bus instance.
#include <gtest/gtest.h>

#include "view/timing_table.h"
#include "support/parameter_values.h"
#include "support/shipped_catalogue.h"

namespace qv {
namespace {

using test::shipped_catalogue;

// Builds a block with its type's defaults at the origin, then lets `changes` replace or add single
// parameters. A type name the catalogue lacks makes `value()` fail the test at once.
Block bus_block(std::string_view type, std::uint64_t id, const ParameterMap& changes = {}) {
  Block b = Block::new_block(ObjectId{id}, shipped_catalogue().block_types, shipped_catalogue().find_block_type(type).value(), 0, 0);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  return b;
}
using test::text;

TEST(TimingRows, ExecutionTimeLoadAndOverruns) {
  // 0.001 s is 1000 µs, so an execution time of 500 µs in the table below is a load of 50.0 %.
  const double period = control_period_us(0.001);
  EXPECT_EQ(period, 1000);
  const struct {
    const char* label;
    TimingValues values;
    std::vector<TimingRow> rows;
  } cases[] = {
      {"half load is green",
       {{"exec_us", 500}},
       {{"Max exec (WCET)", "500 µs"}, {"CPU utilization", "50.0 %", TimingInk::Green}, {"End-to-end latency", "≈ 500 µs"}}},
      {"70 % is orange", {{"exec_us", 700}}, {{"Max exec (WCET)", "700 µs"}, {"CPU utilization", "70.0 %", TimingInk::Orange}, {"End-to-end latency", "≈ 700 µs"}}},
      {"95 % is red",
       {{"exec_us", 950}},
       {{"Max exec (WCET)", "950 µs"}, {"CPU utilization", "95.0 %", TimingInk::Red}, {"End-to-end latency", "≈ 950 µs"}}},
      {"fractional", {{"jitter_us", 12.5}}, {{"Jitter", "12.5 µs"}}},
      {"no overruns", {{"overruns", 0}}, {{"Overruns", "0"}}},
      {"overruns warn in red", {{"overruns", 3}}, {{"Overruns", "3  ⚠", TimingInk::Red}}},
  };
  for (const auto& c : cases) EXPECT_EQ(timing_rows(c.values, period, {}), c.rows) << c.label;
  // A run's 1 ms step widened from f32, as the Simulate action and a live stream set it.
  EXPECT_EQ(timing_rows({{"exec_us", 500}}, control_period_us(static_cast<double>(0.001f)), {})[1].value, "50.0 %");
  // 1e-9 s would be 0.001 µs; the period is held at 1 µs, which also keeps the divisor of the load
  // away from zero.
  EXPECT_EQ(control_period_us(1e-9), 1);
}

TEST(TimingRows, StallsNamedByTheRoleOfTheirInstance) {
  // Case does not separate instances: "SPI2" and "spi2" are one. Block 3 writes on it by default
  // and block 4 reads through its "Input" role, which together give `Both`.
  const std::vector<Block> blocks = {
      bus_block("SPITransfer", 1, {{"instance", text("SPI1")}}),
      bus_block("I2CReadRegister", 2, {{"instance", text("i2c1")}}),
      bus_block("SPITransfer", 3, {{"instance", text("SPI2")}}),
      bus_block("SPITransfer", 4, {{"instance", text("spi2")}, {"io_role", text("Input")}}),
      bus_block("QSPIFlashRead", 5),
  };
  const BusRoles roles = bus_instance_roles(blocks, shipped_catalogue());
  EXPECT_EQ(roles, (BusRoles{{"i2c1", BusRole::Read}, {"qspi", BusRole::Read}, {"spi1", BusRole::Write},
                             {"spi2", BusRole::Both}}));
  // The suffix sets the unit: "_stall" counts cycles and "_stall_us" microseconds. "spi1_stalls"
  // ends in neither and gives no row.
  const TimingValues values = {{"spi1_stall", 40}, {"i2c1_stall_us", 2.5}, {"spi2_stall", 7},
                               {"qspi_stall_us", 1}, {"uart9_stall", 3},     {"spi1_stalls", 1}};
  // Rows are expected by instance name, from I2C1 to UART9, and not in the order in which the
  // values are written above.
  const std::vector<TimingRow> want = {
      {"I2C1 stall (sensor staleness)", "2.5 µs"},
      {"QSPI stall (sensor staleness)", "1 µs"},  // a QSPI block without "instance"
      {"SPI1 stall (actuator delay)", "40 cyc"},
      {"SPI2 stall", "7 cyc"},   // two roles on one instance
      {"UART9 stall", "3 cyc"},  // no block: both
  };
  // The values hold no "exec_us", so the period of 1000 adds no load row.
  EXPECT_EQ(timing_rows(values, 1000, roles), want);
}

}  // namespace
}  // namespace qv
