// A folder of stand-in programs first on PATH for as long as the guard lives; PATH is
// given back as it was (unset when it was) when it goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qv::test {

class PathFirst {
 public:
  PathFirst() {
    if (const char* path = std::getenv("PATH")) saved_ = path;
  }
  explicit PathFirst(const std::filesystem::path& folder) : PathFirst() { put_first(folder); }
  ~PathFirst() {
    if (saved_)
      setenv("PATH", saved_->c_str(), 1);
    else
      unsetenv("PATH");
  }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

  // PATH becomes `folder` before the PATH saved (the usual folders when there was none).
  void put_first(const std::filesystem::path& folder) const {
    setenv("PATH", (folder.string() + ":" + saved_.value_or("/usr/bin:/bin")).c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace qv::test
