// The telemetry lines of the firmware. Until they are generated, the firmware states so
// when it is built.
#include "platforms/stm32/rtic_app.h"

namespace qv {

void emit_telemetry_announcement(std::string& out, const RticApp&) {
  out += "        compile_error!(\"The telemetry announcement is not generated yet.\");\n";
}

}  // namespace qv
