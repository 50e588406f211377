/*
 * Finds the inputs that nothing drives, keeps the list in the state and writes each one's warning
 * to standard error and the log, flushing once afterwards.
 */
#include "control/action_handler/unconnected_warnings.h"

#include <cstdio>

namespace qv {

void warn_unconnected_inputs(UiState& app, const Project& project, const BlockOrigins& origins) {
  app.unconnected_inputs = unconnected_inputs(project, app.block_registry, origins);
  for (const UnconnectedInput& input : app.unconnected_inputs) {
    const std::string line = unconnected_input_warning(project, app.block_registry, input);
    std::fprintf(stderr, "%s\n", line.c_str());
    app.log(line);
  }
  std::fflush(stderr);
}

}  // namespace qv
