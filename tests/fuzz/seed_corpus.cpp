// libFuzzer builds only: an empty corpus folder named on the command line is first
// filled with the target's seeds, so a run starts from them.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  namespace fs = std::filesystem;
  for (int i = 1; i < *argc; ++i) {
    const fs::path folder = (*argv)[i];
    std::error_code ec;
    if ((*argv)[i][0] == '-' || !fs::is_directory(folder, ec) || !fs::is_empty(folder, ec)) continue;
    const std::vector<std::string> inputs = qv::fuzz::seeds();
    for (std::size_t k = 0; k < inputs.size(); ++k)
      std::ofstream(folder / ("seed_" + std::to_string(k)), std::ios::binary) << inputs[k];
  }
  return 0;
}
