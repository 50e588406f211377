// The canvas selection: the sheet it belongs to and the ids of the selected blocks,
// wires and data labels. The editor keeps one; the renderers read it.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "model/ids.h"

namespace qv {

struct Selection {
  std::optional<std::string> sheet;  // runtime name (`Sheet::file_path`) of the sheet it belongs to
  std::set<ObjectId> blocks;
  std::set<ObjectId> connections;
  std::set<ObjectId> data_labels;

  friend bool operator==(const Selection&, const Selection&) = default;
};

}  // namespace qv
