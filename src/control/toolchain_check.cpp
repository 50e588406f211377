#include "control/toolchain_check.h"

#include <system_error>
#include <thread>

#include "service/toolchain.h"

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
      return;
    }
    if (std::get<RecvError>(r) == RecvError::Empty && app.toolchain_check_running) return;
    // The check ended without a status: start over.
    app.toolchain_check_running = false;
    app.toolchain_check_receiver.reset();
  }
  if (app.toolchain_check_running) return;
  if (app.last_toolchain_check && std::chrono::steady_clock::now() - *app.last_toolchain_check < std::chrono::seconds(3))
    return;
  auto [sender, receiver] = make_channel<ToolchainStatus>();
  try {
    std::thread(toolchain_check_thread, app.settings.toolchain_mode, std::move(sender)).detach();
  } catch (const std::system_error&) {
    return;  // no thread now; the next frame tries again
  }
  app.toolchain_check_receiver = std::move(receiver);
  app.toolchain_check_running = true;
}

void reset_toolchain_check(UiState& app) {
  app.toolchain_status.reset();
  app.last_toolchain_check.reset();
  app.toolchain_check_running = false;
  app.toolchain_check_receiver.reset();
  spawn_toolchain_check(app);
}

}  // namespace qv
