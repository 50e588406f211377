/*
 * Builds named definition sheets by overriding just the name and type of a default-constructed
 * sheet, so area, margins and title block keep their defaults.
 */
#include "model/sheet.h"

#include <utility>

#include "base/local_time.h"

namespace qv {

std::string Iso7200Data::today() { return format_local_time("%Y-%m-%d"); }

Sheet Sheet::new_subsystem(std::string name) {
  Sheet s;
  s.sheet_name = std::move(name);
  s.sheet_type = SheetType::Subsystem;
  return s;
}

Sheet Sheet::new_state_diagram(std::string name) {
  Sheet s;
  s.sheet_name = std::move(name);
  s.sheet_type = SheetType::StateDiagram;
  return s;
}

}  // namespace qv
