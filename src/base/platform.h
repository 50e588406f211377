// Linux stand-ins for the desktop services the program expects of its platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::platform {

namespace fs = std::filesystem;

// $HOME, else the user's entry in the password database; empty when neither exists.
fs::path home_folder();
// $XDG_CONFIG_HOME, else ~/.config.
fs::path config_home();
// $XDG_DATA_HOME, else ~/.local/share.
fs::path data_home();
// A private per-user folder (mode 0700) for temporary work, under $TMPDIR (or /tmp)
// named after the user id; created on first use, refused when another user owns it.
Result<fs::path> private_temp_folder();

// Writes `bytes` to a temporary file beside `path`, flushes and syncs it, then renames
// it over `path`. On failure the previous file stays as it was.
Status write_file_atomically(const fs::path& path, std::string_view bytes);
// Reads a whole file.
Result<std::string> read_file(const fs::path& path);

// Runs `argv` (argv[0] searched on PATH) without a shell, detached; does not wait.
Status spawn_detached(const std::vector<std::string>& argv);
// Opens an http(s) address, or an existing local path, with the desktop's handler.
Status open_externally(const std::string& target);

// Text of errno `err`.
std::string error_text(int err);

}  // namespace qv::platform
