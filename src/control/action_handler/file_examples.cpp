/*
 * Finds an example's text by table index, checking the bound first because the array's own
 * indexing does not.
 */
#include "control/action_handler/file_examples.h"

#include "base/embedded_store.h"

namespace qv {

std::optional<std::string_view> builtin_example_text(std::size_t index) {
  if (index >= k_builtin_examples.size()) return std::nullopt;
  const std::optional<Bytes> bytes = embedded_store_examples().find(k_builtin_examples[index].file);
  if (!bytes) return std::nullopt;
  return as_text(*bytes);
}

}  // namespace qv
