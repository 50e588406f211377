// The #[init] function of the firmware. Until it is generated, the firmware states so
// when it is built, instead of starting without clocks, pins or model state.
#include "platforms/stm32/rtic_app.h"

namespace qv {

void emit_rtic_init(std::string& out, const RticApp&) {
  out += "    compile_error!(\"The RTIC init function is not generated yet.\");\n\n";
}

}  // namespace qv
