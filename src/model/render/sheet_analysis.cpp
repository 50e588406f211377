/*
 * Collects the ids of the wires and data labels fed by one output, comparing the driver recorded
 * in each one's source with the one given.
 */
#include "model/render/sheet_analysis.h"

namespace qv {

void refresh_sheet_analysis(Sheet&, const BlockRegistry&, const HardwareRegistry&) {}

void validate_sheet(Sheet&, const BlockRegistry&, const HardwareRegistry&) {}

std::set<ObjectId> collect_wires_of_source(const Sheet& sheet, const SignalSource::Driven& driver) {
  std::set<ObjectId> ids;
  // A source without a driver yields null and is passed over.
  for (const Connection& c : sheet.connections)
    if (const auto* d = c.source.driver(); d && *d == driver) ids.insert(c.id);
  for (const DataLabel& l : sheet.data_labels)
    if (const auto* d = l.source.driver(); d && *d == driver) ids.insert(l.id);
  return ids;
}

}  // namespace qv
