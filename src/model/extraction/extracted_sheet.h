// The new subsystem sheet of an extraction: copies of the selected blocks, of the wires
// wholly inside the selection and of the data labels they drive, one InputPort or
// OutputPort block per boundary port name, and a wire from every port block to the
// inner ports it serves (routed, else a pair of stubs joined by data labels).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/extraction/extraction_plan.h"
#include "model/project.h"
#include "model/routing/wire_router.h"
#include "model/sheet.h"

namespace qv {

// The new sheet named `name`, made from `parent` (read only) by `plan`. Every new block,
// wire and label takes its id from `ids.next_object_id()`; nothing else of `ids` is
// touched, so `parent` may be one of its sheets. Never fails: what cannot be found is
// skipped, what cannot be routed is bridged by labels.
Sheet build_extracted_sheet(const Sheet& parent, const ExtractionPlan& plan, const BlockRegistry& catalogue,
                            const std::string& name, Project& ids);

// A port block of the type at `type_index` (which must exist) with its defaults,
// "port_name", "signal_type" ("Integer", "Logic", "Q1.31", else "Float") and "order" set.
Block make_port_block(ObjectId id, std::size_t type_index, std::span<const BlockType> types, std::string_view port_name,
                      SignalType signal_type, Vec2 at, float order);

// A detour wire from port `from` to port `to` around the other blocks, their ports and
// the `avoid` pieces; none (and no id drawn) when a port is missing or no detour fits.
std::optional<Connection> route_port_wire(std::span<const Block> blocks, const PortRef& from, const PortRef& to,
                                          const BlockRegistry& catalogue, std::span<const WireSegment> avoid,
                                          Project& ids);

}  // namespace qv
