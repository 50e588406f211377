// The catalogue the application loads: compiled in, with the working folder's overlay.
#pragma once

#include "model/block_registry.h"

namespace qv::test {

inline const BlockRegistry& shipped_catalogue() {
  static const BlockRegistry catalogue = load_block_registry();
  return catalogue;
}

}  // namespace qv::test
