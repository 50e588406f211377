// The value-tree names without the tree: for headers that only pass trees by reference
// or declare functions over them. Code that builds, reads or prints a tree includes
// base/json.h (and base/record.h for record tables).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qv::json {

using Value = nlohmann::json;
// A tree whose objects keep their members in insertion order, for files written in a
// fixed member order.
using OrderedValue = nlohmann::ordered_json;

}  // namespace qv::json
