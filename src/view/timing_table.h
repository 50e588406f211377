// What a programmed board reports about its own timing, shown in the Signal Monitor
// while it streams: worst execution time, CPU load, latency, jitter, overruns and the
// stall times of bus transfers named by the role of their bus instance; and the row of
// controls under the plots.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "control/ui_state.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "view/texture_cache.h"

namespace qv {

// ---- Rows (no drawing) ---------------------------------------------------------------

// What a transfer on a bus instance does for the control loop.
enum class BusRole : std::uint8_t { Write, Read, Both };
using BusRoles = std::map<std::string, BusRole>;  // by instance name in ASCII lower case

// The roles of the bus blocks of a sheet: SPITransfer, QSPIFlashWrite and
// I2CWriteRegister write, QSPIFlashRead and I2CReadRegister read, unless "io_role" says
// "Output" (write) or "Input" (read); keyed by "instance" ("qspi" for a QSPI block
// without one; others without one are left out). Two roles on one instance give Both.
BusRoles bus_instance_roles(std::span<const Block> blocks, const BlockRegistry& catalogue);

// The control period in microseconds: max(sample period × 10⁶, 1).
double control_period_us(double sample_period);

enum class TimingInk : std::uint8_t { Plain, Green, Orange, Red };
struct TimingRow {
  std::string label;
  std::string value;
  TimingInk ink = TimingInk::Plain;
  friend bool operator==(const TimingRow&, const TimingRow&) = default;
};

// The table's rows: with "exec_us" the execution time, CPU utilisation (green below 70 %,
// orange from 70, red from 90) and latency; "jitter_us"; "overruns" (red with a warning
// sign when above 0); then each "…_stall_us" (µs) and "…_stall" (cycles) column in
// byte order, labelled by its instance's role.
std::vector<TimingRow> timing_rows(const TimingValues& values, double period_us, const BusRoles& roles);

// ---- Drawing --------------------------------------------------------------------------

// The body of the timing section: the table in a two-column grid, then the note on when
// the figures are reported.
void show_timing_note(const TimingValues& values, double period_us, const BusRoles& roles);
void show_timing_table(const TimingValues& values, double period_us, const BusRoles& roles);

// The row under the plots: while a hardware-service thread takes commands, the E-STOP
// and Restart buttons; the plot-group selector ("Plot:" and a drop-down of "Plot {}")
// when there are two groups or more; a separator when the row shows anything.
void show_target_controls(UiState& app, TextureCache& textures, std::span<const std::uint64_t> groups);

}  // namespace qv
