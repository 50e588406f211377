// Catalogue files: read and merged into a registry whatever they hold.
#include <string_view>

#include "model/block_registry.h"
#include "fuzz/fuzz_target.h"

namespace qv::fuzz {

std::vector<std::string> seeds() { return catalogue_seeds(); }

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  CatalogCollections collections;
  if (!build_block_registry(collections, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const BlockRegistry registry = BlockRegistry::from_collections(std::move(collections));
  // A lookup by name must give back the index it started from. Two types kept under one name would
  // fail here, since the lookup returns one index for both, so the registry has to hold each name
  // once.
  for (std::size_t i = 0; i < registry.block_types.size(); ++i)
    fuzz::check(registry.find_block_type(registry.block_types[i].name) == i, "a type is not found by its name");
  return 0;
}
