// The enums that name the integers of flattened state machines (the current-state
// register) and mode selectors (the select index). View only: no generated code calls them.
#pragma once

#include <string>

namespace qv {

class CodegenContext;

// The state-machine enums, then the mode-selector enums, each kind in sheet-path
// order; empty when the context has no block origins.
std::string emit_enum_prelude(const CodegenContext& ctx);

}  // namespace qv
