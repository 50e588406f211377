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

namespace {

void print_usage(std::FILE* stream, const char* program) {
  std::fprintf(stream,
               "Usage: %s [PROJECT_FILE]\n"
               "Starts Quorvane with a new project, or with PROJECT_FILE (a relative path is taken\n"
               "from the current folder) in its place.\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    print_usage(stdout, argv[0]);
    return 0;
  }
  // An option is no file name; a file whose name starts with "-" opens as "./-name".
  if (argc > 2 || (first.size() > 1 && first.front() == '-')) {
    print_usage(stderr, argv[0]);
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
