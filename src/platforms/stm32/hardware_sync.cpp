// The functions that move values between the hardware and the model. Until they are
// generated, the firmware states so when it is built.
#include "platforms/stm32/rtic_app.h"

namespace qv {

void emit_hardware_sync(std::string& out, const RticApp&) {
  out += "    compile_error!(\"The hardware synchronisation functions are not generated yet.\");\n\n";
}

}  // namespace qv
