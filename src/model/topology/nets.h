// Nets and signal sources. A sheet stores no connections: wires are bare polylines,
// ports are where the symbols' Input and Output primitives lie, and data labels join
// wires by name. The topology pass derives from this geometry what drives every wire,
// data label and block input (`SignalSource`), which type each wire carries, and the
// execution order. Conflicts are data, not failures: they become Error sources with
// these texts.
//
// On a flat sheet, ports, wires and labels join only within their sheet instance
// (Block::sheet_instance): the contents of two sheets may lie anywhere in the plane
// without touching. A bridge (Connection::bridge_to) joins only at its two ends, each
// in its own instance.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/block_registry.h"
#include "model/sheet.h"

namespace qv {

inline constexpr std::string_view k_source_conflict = "Source conflict";
inline constexpr std::string_view k_type_mismatch = "Type mismatch";
inline constexpr std::string_view k_conflicting_names = "Conflicting names";
// Followed by the "port_name" text.
inline constexpr std::string_view k_duplicate_import_port = "Duplicate Import Port: ";
inline constexpr std::string_view k_duplicate_export_port = "Duplicate Export Port: ";

// What a data label name carries: the source and type of its group's first offer.
struct LabelSignal {
  SignalSource source;
  SignalType type = SignalType::Float;
  friend bool operator==(const LabelSignal&, const LabelSignal&) = default;
};

// A name within its sheet instance: labels of one name join only within one instance,
// and port blocks count as duplicates only there.
struct InstanceName {
  SheetInstance instance = 0;
  std::string name;
  friend auto operator<=>(const InstanceName&, const InstanceName&) = default;
};

struct NetResolution {
  // Every label name of the sheet, by instance; none after a conflict or when nothing
  // drives it.
  std::map<InstanceName, std::optional<LabelSignal>> label_sources;
  bool changed = false;  // some wire's source was rewritten
};

// The whole pass on one sheet, which it rewrites in place: the source and type of every
// wire, the source of every data label, every block's `input_sources`, and (last) the
// execution order with its algebraic-loop marks. Reads the wires' saved types only where
// nothing rewrites them.
void analyze_sheet_topology(Sheet& sheet, const BlockRegistry& catalogue);

// Spreads sources and types along touching wires: a wire end on another wire joins them.
// An unconnected wire takes its neighbour's source and type; different drivers meeting
// make the wires "Source conflict"; errors spread over the group.
void group_wires_into_nets(std::vector<Connection>& wires);

// Resolves the data labels: labels of one name share what drives any of them, and hand
// it on to the unconnected wires they touch. Rewrites label sources and the sources of
// wires that labels touch.
NetResolution resolve_nets(Sheet& sheet, const BlockRegistry& catalogue);

}  // namespace qv
