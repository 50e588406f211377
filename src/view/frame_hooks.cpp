#include "view/frame_hooks.h"

namespace qv {

void take_telemetry(App&) {}

bool show_block_properties_contents(App&, Sheet&, std::size_t, const BlockType&, const std::vector<std::string>&) {
  return false;
}
void show_label_properties_contents(App&, Sheet&, std::size_t) {}
void show_analysis_console_contents(App&, Sheet&) {}

}  // namespace qv
