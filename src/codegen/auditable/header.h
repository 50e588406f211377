// The comment header of the audit-friendly program: the re-export warning box, the
// provenance and generation settings, the block inventory and the execution order.
#pragma once

#include <string>

#include "model/integration_method.h"

namespace qv {

class CodegenContext;

// Made from the context and the method alone; ends with an empty line. Every project
// text in it (names, sheet name, String values, provenance) stays inside its comment line.
std::string emit_auditable_header(const CodegenContext& ctx, IntegrationMethod method);

}  // namespace qv
