/*
 * Looks up a file by binary search over entries sorted by path; the span it returns points at the
 * entry's own bytes, and only the key is copied.
 */
#include "base/embedded_store.h"

#include <algorithm>
#include <string>

namespace qv {

std::optional<Bytes> EmbeddedStore::find(std::string_view path) const {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  const EmbeddedEntry* end = entries_ + count_;
  const EmbeddedEntry* it = std::lower_bound(entries_, end, key, [](const EmbeddedEntry& e, const std::string& k) {
    return std::string_view(e.path) < k;
  });
  // lower_bound gives the first path not below the key, so a missing file lands on a neighbour or
  // the end.
  if (it == end || std::string_view(it->path) != key) return std::nullopt;
  return Bytes(it->begin, it->end);
}

}  // namespace qv
