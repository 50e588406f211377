// Opening a project file: a project that opens saves to a text that opens again and
// saves to the same text.
#include <string_view>

#include "model/block_registry.h"
#include "model/project_file.h"
#include "fuzz/fuzz_target.h"

namespace qv::fuzz {

std::vector<std::string> seeds() {
  std::vector<std::string> inputs = project_seeds();
  inputs.push_back(project_file_text(Project{}));
  return inputs;
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  static const BlockRegistry catalogue = load_block_registry(embedded_store_catalog(), "no such folder");
  const Result<Project> opened =
      parse_project_file(catalogue, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!opened) return 0;
  const std::string saved = project_file_text(*opened);
  const Result<Project> reopened = parse_project_file(catalogue, saved);
  fuzz::check(reopened.ok(), "a saved project does not open");
  fuzz::check(project_file_text(*reopened) == saved, "saving the reopened project changes the text");
  return 0;
}
