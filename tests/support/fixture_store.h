// An embedded store made of in-memory files, like the ones the build compiles in.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/embedded_store.h"

namespace qv::test {

class FixtureStore {
 public:
  explicit FixtureStore(std::map<std::string, std::string> files) : files_(std::move(files)) {
    for (const auto& [path, text] : files_) {  // std::map: sorted by path in byte order
      const auto* b = reinterpret_cast<const unsigned char*>(text.data());
      entries_.push_back({path.c_str(), b, b + text.size()});
    }
  }
  FixtureStore(const FixtureStore&) = delete;  // the entries point into `files_`
  FixtureStore& operator=(const FixtureStore&) = delete;

  EmbeddedStore store() const { return EmbeddedStore(entries_.data(), entries_.size()); }

 private:
  std::map<std::string, std::string> files_;
  std::vector<EmbeddedEntry> entries_;
};

// The files of `store` by path, as text.
inline std::map<std::string, std::string> store_files(const EmbeddedStore& store) {
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < store.size(); ++i)
    files.emplace(std::string(store.path_at(i)), std::string(as_text(store.bytes_at(i))));
  return files;
}

}  // namespace qv::test
