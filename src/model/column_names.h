// The names scope columns carry on every path: the desktop program's CSV header, the
// firmware's handshake and text header, and the console's intake, which finds the
// block of a column by its label (Program writes these names into the labels).
//
//   named "Speed"        → Speed            a name the user gave goes before the label
//   label "speed"        → speed
//   labels "x,y", "x;y"  → x_y, x_y_1       safe characters, then unique
//   no label (a Scope)   → Scope
//   label "Time"         → Time_1           the time column keeps its name
//   label "motor_stall"  → motor_stall_1    the intake would take it for a timing figure
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/block.h"

namespace qv {

// `label` with each character that would split a column list or a CSV row, or the
// intake's "block.port" name, as "_": "," ";" ":" "." the double quote and the control
// characters. Other characters, non-ASCII ones too, are kept.
std::string telemetry_column_name(std::string_view label);

// An on-target timing figure rather than a signal: "exec_us", "jitter_us", "overruns",
// or a name ending in "_stall" or "_stall_us".
bool is_timing_key(std::string_view name);

// The column name of every Scope and DigitalScope block of `blocks`, by block id: in
// sheet order, the name the user gave the block (one that is no default_block_name of
// its type), else its label, else the type name, through telemetry_column_name;
// then numbered "_1", "_2", … while another block's label or an earlier column holds
// it, or it is "Time" or a timing key. The simulation's CSV, the console's legends and
// the generated programs all name their columns so.
std::unordered_map<std::uint64_t, std::string> scope_column_names(std::span<const Block> blocks);

}  // namespace qv
