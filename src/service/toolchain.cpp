#include "service/toolchain.h"

#include <system_error>

#include "base/platform.h"

namespace qv {

Result<std::filesystem::path> tools_dir() {
  const std::filesystem::path data = platform::data_home();
  if (data.empty() || !data.is_absolute()) return fail("Could not determine the user's data folder");
  const std::filesystem::path dir = data / "com.velmorrow.quorvane" / "tools";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

}  // namespace qv
