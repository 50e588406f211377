/*
 * Turns the port blocks of definition sheets into sorted port lists keyed by sheet name. One pass
 * over a sheet reads each port block's parameters, with fallbacks for absent or unreadable ones,
 * and a sort then fixes the order; the table builder repeats this for the sheets of one kind.
 */
#include "model/sheet_ports.h"

#include <algorithm>
#include <cmath>

#include "base/number_format.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

// Numbers ascending, NaN after all of them: a strict weak order even with NaN.
bool less_nan_last(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

SignalType port_signal_type(const std::string& text) {
  if (text == "Integer") return SignalType::Integer;
  if (text == "Logic") return SignalType::Logic;
  if (text == "Q1.31") return SignalType::Q31;
  return SignalType::Float;
}

}  // namespace

std::vector<SheetPort> sheet_ports(const Sheet& sheet) {
  std::vector<SheetPort> ports;
  for (const Block& b : sheet.blocks) {
    const bool is_input = b.block_type_id == "InputPort"sv;
    if (!is_input && b.block_type_id != "OutputPort"sv) continue;
    SheetPort p;
    p.name = b.parameter_text("port_name").value_or("port");
    p.order = parse_f32(b.parameter_text("order").value_or(std::string())).value_or(0.0f);
    p.y = b.pos_mm.y;
    p.is_input = is_input;
    p.signal_type = port_signal_type(b.parameter_text("signal_type").value_or(std::string()));
    ports.push_back(std::move(p));
  }
  std::stable_sort(ports.begin(), ports.end(), [](const SheetPort& a, const SheetPort& b) {
    // Testing both directions finds equal orders, two NaNs included, and only those fall through
    // to the height. Orders 2, NaN, 1 become 1, 2, NaN.
    if (less_nan_last(a.order, b.order)) return true;
    if (less_nan_last(b.order, a.order)) return false;
    return less_nan_last(a.y, b.y);
  });
  return ports;
}

SheetPortTable collect_sheet_ports(const SheetMap& sheets, SheetType kind) {
  SheetPortTable table;
  // The name check runs before the ports are gathered, so a later sheet with a taken name costs no
  // work.
  for (const auto& [id, sheet] : sheets)
    if (sheet.sheet_type == kind && !table.contains(sheet.sheet_name))
      table.emplace(sheet.sheet_name, sheet_ports(sheet));
  return table;
}

}  // namespace qv
