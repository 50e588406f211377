#include "model/port_sync/port_sync.h"

namespace qv {

std::set<SheetId> sync_all_ports(Project& /*project*/, const BlockRegistry& /*registry*/, Rgba /*error_color*/) {
  return {};
}

}  // namespace qv
