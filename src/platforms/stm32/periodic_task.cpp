// The periodic task that runs the model; it closes `mod app`. Until it is generated,
// the firmware states so when it is built.
#include "platforms/stm32/rtic_app.h"

namespace qv {

void emit_periodic_task(std::string& out, const RticApp&) {
  out += "    compile_error!(\"The periodic task is not generated yet.\");\n";
  out += "}\n";
}

}  // namespace qv
