// Extraction fixtures: a parent sheet of the shipped catalogue's blocks, the extraction
// of a selection from it, and the check that every signal still reaches every input
// it reached before, through the Subsystem block's ports and the port blocks; and the
// check that the wires it draws keep clear of blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "model/flattener/project_builder.h"
#include "model/extraction/extract_to_subsystem.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "model/topology/nets.h"

namespace qv::test {

inline const Block* block_named(const Sheet& sheet, const std::string& display_name) {
  for (const Block& b : sheet.blocks)
    if (b.display_name == display_name) return &b;
  return nullptr;
}

inline const Block* port_block(const Sheet& sheet, std::string_view type, const std::string& port_name) {
  for (const Block& b : sheet.blocks)
    if (b.block_type_id == type && b.parameter_text("port_name") == port_name) return &b;
  return nullptr;
}

inline std::string source_text(const SignalSource& s) {
  if (const SignalSource::Driven* d = s.driver()) return format_object_id(d->block_id) + "." + d->port_name;
  return s.is_error() ? "error" : "unconnected";
}

// The extraction of `selected` from the builder's main sheet, with the parent as it
// was (analysed) for comparison.
struct Extraction {
  Sheet before;
  std::set<ObjectId> selected;
  ExtractionOutcome outcome;

  Extraction(ProjectBuilder& built, std::set<ObjectId> chosen) : selected(std::move(chosen)) {
    Project& project = built.project;
    sync_all_ports(project, shipped_catalogue(), k_run_symbol_color, PortSyncForm::SheetsOnly);
    analyze_sheet_topology(project.main_sheet(), shipped_catalogue());
    before = project.main_sheet();
    outcome = extract_to_subsystem(project, project.main_sheet_id, shipped_catalogue(), selected, k_run_symbol_color);
    for (auto& entry : project.sheets) analyze_sheet_topology(entry.sheet, shipped_catalogue());
  }
};

// Every input driven before is driven after by the same signal: directly, through the
// Subsystem port and the OutputPort block, through the InputPort block and the
// Subsystem port, or between the copies. Unconnected inputs stay so, and the blocks
// left outside the selection are untouched.
inline void expect_signals_kept(const Extraction& x, const Sheet& parent, const Sheet& inner) {
  ASSERT_TRUE(x.outcome.subsystem);
  const ObjectId subsystem = *x.outcome.subsystem;
  const auto copy_of = [&](ObjectId id) -> const Block* {
    const Block* original = find_block(x.before, id);
    return original ? block_named(inner, original->display_name) : nullptr;
  };
  const auto source_in = [](const Block* block, const std::string& input) {
    if (!block) return SignalSource::error("block missing");
    const auto it = block->input_sources.find(input);
    return it == block->input_sources.end() ? SignalSource::error("input missing") : it->second;
  };

  for (const Block& b : x.before.blocks) {
    const bool b_inside = x.selected.contains(b.id);
    const Block* now = b_inside ? copy_of(b.id) : find_block(parent, b.id);
    ASSERT_TRUE(now) << b.display_name;
    if (!b_inside) {
      EXPECT_EQ(now->pos_mm, b.pos_mm) << b.display_name;
      EXPECT_EQ(now->parameter_values, b.parameter_values) << b.display_name;
    }
    for (const auto& [input, source] : b.input_sources) {
      SCOPED_TRACE(b.display_name + "." + input + " was " + source_text(source));
      const SignalSource after = source_in(now, input);
      const SignalSource::Driven* d = source.driver();
      if (!d) {
        if (source.is_unconnected()) {
          EXPECT_TRUE(after.is_unconnected()) << source_text(after);
        }
        continue;
      }
      const bool x_inside = x.selected.contains(d->block_id);
      if (!b_inside && !x_inside) {
        EXPECT_EQ(after, source) << source_text(after);
      } else if (b_inside && x_inside) {
        const Block* driver = copy_of(d->block_id);
        ASSERT_TRUE(driver);
        EXPECT_EQ(after, SignalSource::driven(d->port_name, driver->id)) << source_text(after);
      } else if (!b_inside) {  // leaves through an OutputPort and the Subsystem port
        const SignalSource::Driven* via = after.driver();
        ASSERT_TRUE(via && via->block_id == subsystem) << source_text(after);
        const Block* port = port_block(inner, "OutputPort", via->port_name);
        ASSERT_TRUE(port) << via->port_name;
        const Block* driver = copy_of(d->block_id);
        ASSERT_TRUE(driver);
        EXPECT_EQ(source_in(port, "in"), SignalSource::driven(d->port_name, driver->id));
      } else {  // enters through the Subsystem port and an InputPort
        const SignalSource::Driven* via = after.driver();
        ASSERT_TRUE(via) << source_text(after);
        const Block* port = find_block(inner, via->block_id);
        ASSERT_TRUE(port && port->block_type_id == "InputPort" && via->port_name == "out") << source_text(after);
        const std::string name = port->parameter_text("port_name").value_or("");
        EXPECT_EQ(source_in(find_block(parent, subsystem), name), source) << name;
      }
    }
  }
  const auto on_sheet = std::count_if(x.before.blocks.begin(), x.before.blocks.end(),
                                      [&](const Block& b) { return x.selected.contains(b.id); });
  EXPECT_EQ(parent.blocks.size(), x.before.blocks.size() - static_cast<std::size_t>(on_sheet) + 1);
}

// The inside of a block's outline: the rectangles and polygons of its symbol.
inline Rect outline(const Block& block, const BlockRegistry& catalogue) {
  Rect r = Rect::empty();
  const auto include = [&](Vec2 local) { r.include(port_position(block, local)); };
  if (const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue))
    for (const PrimitiveKind& p : *symbol) {
      if (const auto* rect = std::get_if<RectPrimitive>(&p)) {
        const Rect local = Rect::from_center_size(rect->center_offset, {rect->width, rect->height});
        include(local.min);
        include(local.max);
      } else if (const auto* polygon = std::get_if<PolygonPrimitive>(&p)) {
        for (Vec2 q : polygon->points) include(q);
      }
    }
  return r;
}

// Every wire of `after` that `before` did not have, none of whose runs passes through
// a block's outline (touching it is fine: wires end at ports on outlines).
inline void expect_new_wires_clear_of_blocks(const Sheet& before, const Sheet& after, const BlockRegistry& catalogue) {
  for (const Connection& wire : after.connections) {
    const bool old = std::any_of(before.connections.begin(), before.connections.end(),
                                 [&](const Connection& c) { return c.id == wire.id; });
    if (old) continue;
    for (std::size_t i = 0; i + 1 < wire.points.size(); ++i) {
      const Vec2 a = wire.points[i], b = wire.points[i + 1];
      for (const Block& block : after.blocks) {
        const Rect body = outline(block, catalogue);
        if (body.is_empty()) continue;
        const float inset = 0.25f;
        const bool through = std::min(a.x, b.x) < body.max.x - inset && std::max(a.x, b.x) > body.min.x + inset &&
                             std::min(a.y, b.y) < body.max.y - inset && std::max(a.y, b.y) > body.min.y + inset;
        EXPECT_FALSE(through) << "wire " << format_object_id(wire.id) << " from (" << a.x << ", " << a.y << ") to ("
                              << b.x << ", " << b.y << ") crosses " << block.display_name;
      }
    }
  }
}

}  // namespace qv::test
