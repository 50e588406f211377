// A stub `cargo` first on PATH, for firmware builds without a toolchain: it answers
// --version as cargo 1.90.0, `init` makes Cargo.toml and src/, `build` fails with exit
// code 101 the first time and then copies the firmware image it was given to
// target/thumbv7em-none-eabihf/release/stm32_firmware, everything else succeeds. Beside
// it stand `rustc`, `cc` and `rustup` (which has the firmware target installed), so that
// the toolchain step never reaches the machine's own toolchain or the network. PATH is restored when it goes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/path_first.h"

namespace qv::test {

// Stand-ins for rustc, cc and rustup in `bin` that answer as a working toolchain with the
// firmware target installed.
inline void write_answering_tools(const std::filesystem::path& bin) {
  std::ofstream(bin / "rustc") << "#!/bin/sh\necho 'rustc 1.90.0 (1159e78c4 2025-09-14)'\n";
  std::ofstream(bin / "cc") << "#!/bin/sh\necho 'cc (Debian 12.2.0-14) 12.2.0'\n";
  std::ofstream(bin / "rustup") << "#!/bin/sh\n"
                                   "case \"$*\" in\n"
                                   "  --version) echo 'rustup 1.28.2' ;;\n"
                                   "  'target list --installed') echo thumbv7em-none-eabihf ;;\n"
                                   "esac\n";
  for (const char* tool : {"rustc", "cc", "rustup"})
    std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
}

class StubCargo {
 public:
  // `image`: the bytes the successful build leaves as the firmware.
  explicit StubCargo(const std::string& image)
      : root_(std::filesystem::temp_directory_path() / ("qv-stub-cargo-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "bin");
    std::ofstream(root_ / "firmware.elf", std::ios::binary) << image;
    const std::string root = root_.string();
    std::ofstream(root_ / "bin/cargo") << "#!/bin/sh\n"
                                          "case \"$1\" in\n"
                                          "  --version) echo 'cargo 1.90.0 (840b83a10 2025-07-30)' ;;\n"
                                          "  init)\n"
                                          "    for last; do :; done\n"
                                          "    mkdir -p \"$last/src\"\n"
                                          "    printf '[package]\\nname = \"stm32_firmware\"\\n' > \"$last/Cargo.toml\" ;;\n"
                                          "  build)\n"
                                          "    if [ ! -e '"
                                       << root
                                       << "/built' ]; then\n"
                                          "      : > '"
                                       << root
                                       << "/built'\n"
                                          "      echo 'error: could not compile `stm32_firmware`'\n"
                                          "      exit 101\n"
                                          "    fi\n"
                                          "    mkdir -p target/thumbv7em-none-eabihf/release\n"
                                          "    cp '"
                                       << root
                                       << "/firmware.elf' target/thumbv7em-none-eabihf/release/stm32_firmware ;;\n"
                                          "esac\n";
    write_answering_tools(root_ / "bin");
    std::filesystem::permissions(root_ / "bin/cargo", std::filesystem::perms::owner_all);
    path_.put_first(root_ / "bin");
  }
  ~StubCargo() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  StubCargo(const StubCargo&) = delete;
  StubCargo& operator=(const StubCargo&) = delete;

  std::filesystem::path program() const { return root_ / "bin/cargo"; }

 private:
  std::filesystem::path root_;
  PathFirst path_;
};

}  // namespace qv::test
