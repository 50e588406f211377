#include "control/toolchain_check.h"

namespace qv {

void spawn_toolchain_check(UiState& app) {
  if (!app.show_settings) return;
  if (app.toolchain_check_receiver) {
    auto r = app.toolchain_check_receiver->try_recv();
    if (auto* status = std::get_if<ToolchainStatus>(&r)) {
      app.toolchain_status = std::move(*status);
      app.toolchain_check_running = false;
      app.toolchain_check_receiver.reset();
      app.last_toolchain_check = std::chrono::steady_clock::now();
    } else if (std::get<RecvError>(r) == RecvError::Disconnected) {
      app.toolchain_check_running = false;
      app.toolchain_check_receiver.reset();
      app.last_toolchain_check = std::chrono::steady_clock::now();
    }
    return;
  }
  // No check is started here yet: the toolchain service that runs it is not part of
  // the program, and a made-up status would mislead.
}

void reset_toolchain_check(UiState& app) {
  app.toolchain_status.reset();
  app.last_toolchain_check.reset();
  app.toolchain_check_running = false;
  app.toolchain_check_receiver.reset();
  spawn_toolchain_check(app);
}

}  // namespace qv
