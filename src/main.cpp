// Quorvane: the entry point. Opens the window with its title and icon and runs the
// frame loop with the application object that app_creator builds.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/platform.h"
#include "view/app.h"
#include "view/app_icon.h"
#include "view/run_loop.h"

namespace {

std::unique_ptr<qv::App> app_creator(qv::CreationContext& context) { return std::make_unique<qv::App>(*context.gui); }

}  // namespace

int main() {
  qv::platform::ignore_file_size_signal();
  qv::NativeOptions options;
  options.window.title = "Quorvane";
  options.icon = qv::load_window_icon();
  if (auto ran = qv::run_native("Quorvane", options, app_creator); !ran) {
    std::fprintf(stderr, "Failed to launch the app: %s\n", ran.error().c_str());
    return 1;
  }
  // The update check may still be running on its detached thread. Ending without the
  // libraries' exit handlers (the TLS library's cleanup among them) keeps its state
  // from being torn down under that thread; everything of ours is closed by now.
  std::fflush(nullptr);
  std::quick_exit(0);
}
