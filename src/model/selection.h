// The canvas selection: the sheet it belongs to and the ids of the selected blocks,
// wires and data labels. The editor keeps one; the renderers read it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/ids.h"

namespace qv {

struct Selection {
  std::optional<std::string> sheet;  // runtime name (`Sheet::file_path`) of the sheet it belongs to
  std::set<ObjectId> blocks;
  std::set<ObjectId> connections;
  std::set<ObjectId> data_labels;

  // Whether it is the selection of the sheet whose runtime name is `file_path`.
  bool belongs_to(std::string_view file_path) const { return sheet && *sheet == file_path; }
  // Whether no block, wire or data label is selected.
  bool empty() const { return blocks.empty() && connections.empty() && data_labels.empty(); }

  friend bool operator==(const Selection&, const Selection&) = default;
};

}  // namespace qv
