#include "view/frame_hooks.h"

namespace qv {

void take_telemetry(App&) {}

}  // namespace qv
