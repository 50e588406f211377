// Sheets for the topology and validation tests, drawn with the compiled-in catalogue
// and passed through the project file, so that their geometry is what a user's saved
// file holds (wire points on the 2.5 mm grid, identifiers of 16 bits).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/project_file.h"
#include "model/topology/nets.h"

namespace qv {

// Readable sources in test failures.
inline void PrintTo(const SignalSource& source, std::ostream* os) {
  if (const auto* d = source.driver())
    *os << "Driven(" << d->port_name << " of " << format_object_id(d->block_id) << ")";
  else if (const auto* e = std::get_if<SignalSource::Error>(&source.value))
    *os << "Error(" << e->message.value_or("") << ")";
  else
    *os << "Unconnected";
}

}  // namespace qv

namespace qv::test {

inline const BlockRegistry& real_catalogue() {
  static const BlockRegistry catalogue = load_block_registry();
  return catalogue;
}

class DrawnSheet {
 public:
  // Adds a block of catalogue type `type` at `at` with its default parameters, then
  // `overrides`; returns its position in the sheet.
  std::size_t block(std::string_view type, Vec2 at, ParameterMap overrides = {}) {
    const BlockRegistry& catalogue = real_catalogue();
    const std::optional<std::size_t> index = catalogue.find_block_type(type);
    EXPECT_TRUE(index) << type;
    Block b = Block::new_block(project_.next_object_id(), catalogue.block_types, index.value_or(0), at.x, at.y);
    for (auto& [name, value] : overrides) b.parameter_values.insert_or_assign(name, std::move(value));
    sheet().blocks.push_back(std::move(b));
    return sheet().blocks.size() - 1;
  }

  std::size_t wire(std::vector<Vec2> points, SignalType saved_type = SignalType::Float) {
    Connection c;
    c.id = project_.next_object_id();
    c.points = std::move(points);
    c.signal.signal_type = saved_type;
    sheet().connections.push_back(std::move(c));
    return sheet().connections.size() - 1;
  }

  std::size_t label(std::string name, Vec2 at) {
    DataLabel l;
    l.id = project_.next_object_id();
    l.name = std::move(name);
    l.pos_mm = at;
    sheet().data_labels.push_back(std::move(l));
    return sheet().data_labels.size() - 1;
  }

  // The sheet as saved and loaded again (with no hardware definitions).
  Sheet reloaded() const {
    Result<json::Value> root = json::parse(project_file_text(project_));
    EXPECT_TRUE(root.ok());
    Result<Project> loaded = load_project_json(real_catalogue(), std::move(*root), HardwareRegistry{});
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    return loaded.ok() ? loaded->main_sheet() : Sheet{};
  }

  // The reloaded sheet after the topology pass.
  Sheet analysed() const {
    Sheet sheet = reloaded();
    analyze_sheet_topology(sheet, real_catalogue());
    return sheet;
  }

 private:
  Sheet& sheet() { return project_.main_sheet(); }
  Project project_;
};

// What the output `port` of the sheet's block `block` drives.
inline SignalSource driven_by(const Sheet& sheet, std::size_t block, std::string port) {
  return SignalSource::driven(std::move(port), sheet.blocks[block].id);
}

inline SignalSource error_text(std::string_view text) { return SignalSource::error(std::string(text)); }

}  // namespace qv::test
