// The managed compiler toolchain: where it lives. The check and the installation come
// with the toolchain service.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace qv {

// "tools" in $XDG_DATA_HOME/com.velmorrow.quorvane (default ~/.local/share/…), created
// when missing. Never empty and never "/", so it can be deleted recursively.
Result<std::filesystem::path> tools_dir();

}  // namespace qv
