/*
 * Gives the targets their common property check and their shared seeds. Both seed lists copy the
 * files of an embedded store into strings; the project list then adds the JSON fixtures read from
 * the source tree.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/embedded_store.h"
#include "base/platform.h"
#include "fuzz/fuzz_target.h"
#include "test_paths.h"

namespace qv::fuzz {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "Property broken: %s\n", what);
  std::abort();
}

namespace {

std::vector<std::string> store_files(const EmbeddedStore& store) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < store.size(); ++i) files.emplace_back(as_text(store.bytes_at(i)));
  return files;
}

}  // namespace

std::vector<std::string> project_seeds() {
  std::vector<std::string> files = store_files(embedded_store_examples());
  std::error_code ec;
  // With `ec`, a fixture folder that cannot be opened gives no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(QV_SOURCE_DIR "/tests/model/fixtures", ec))
    if (entry.path().extension() == ".json")
      if (auto text = platform::read_file(entry.path())) files.push_back(std::move(*text));
  return files;
}

std::vector<std::string> catalogue_seeds() { return store_files(embedded_store_catalog()); }

}  // namespace qv::fuzz
