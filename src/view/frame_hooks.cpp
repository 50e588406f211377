#include "view/frame_hooks.h"

namespace qv {

void take_telemetry(App&) {}

void show_analysis_console_contents(App&, Sheet&) {}

}  // namespace qv
