#include "control/action_handler/file_code_export.h"

#include <cstdio>

#include "base/platform.h"
#include "view/app.h"

namespace qv {

void write_code_export(App& app, const std::string& path, std::string_view text) {
  const Status written = platform::write_file_atomically(path, text);
  if (!written) {
    const std::string line = "Failed to export code to " + path + ": " + written.error();
    std::fprintf(stderr, "%s\n", line.c_str());
    app.log("# " + line, true);
    return;
  }
  std::fprintf(stdout, "Exported successfully to %s\n", path.c_str());
}

}  // namespace qv
