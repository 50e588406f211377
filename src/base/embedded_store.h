// Read-only stores of files compiled into the program image (see the CMake
// function qv_embed_store). Entries are sorted by path in byte order.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qv {

struct EmbeddedEntry {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
};

using Bytes = std::span<const unsigned char>;

class EmbeddedStore {
 public:
  EmbeddedStore(const EmbeddedEntry* entries, std::size_t count) : entries_(entries), count_(count) {}

  // Exact, case-sensitive lookup; backslashes in `path` count as slashes.
  std::optional<Bytes> find(std::string_view path) const;
  std::size_t size() const { return count_; }
  std::string_view path_at(std::size_t i) const { return entries_[i].path; }
  Bytes bytes_at(std::size_t i) const { return {entries_[i].begin, entries_[i].end}; }

 private:
  const EmbeddedEntry* entries_;
  std::size_t count_;
};

inline std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

// The stores of this program.
EmbeddedStore embedded_store_assets();    // icons and other user-interface files
EmbeddedStore embedded_store_catalog();   // block-catalogue files
EmbeddedStore embedded_store_formulas();  // formula images and their manifest
EmbeddedStore embedded_store_hardware();  // hardware definitions
EmbeddedStore embedded_store_examples();  // example projects
EmbeddedStore embedded_store_fonts();     // TrueType fonts, by "<package folder>/<file>"
EmbeddedStore embedded_store_resources();  // single documents by their path, e.g. "resources/flash_chips.json"

}  // namespace qv
