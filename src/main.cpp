// Quorvane: the entry point. Opens the window with its title and icon and runs the
// frame loop with the application object, which opens the project file given as the
// one argument, if any.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/platform.h"
#include "control/action_handler/dispatch.h"
#include "view/app.h"
#include "view/app_icon.h"
#include "view/run_loop.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "Usage: %s [PROJECT_FILE]\n", argv[0]);
    return 2;
  }
  // A project file named on the command line opens in place of the new project; one
  // that cannot be loaded is reported in the window, which starts all the same.
  const std::optional<std::string> project_file = argc == 2 ? std::optional<std::string>(argv[1]) : std::nullopt;
  const auto app_creator = [&](qv::CreationContext& context) {
    auto app = std::make_unique<qv::App>(*context.gui);
    if (project_file) qv::open_project_file(*app, *project_file);
    return app;
  };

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
