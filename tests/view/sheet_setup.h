// A model set straight into the app's project, for window tests whose subject is what
// the app shows of a model, not how it is drawn: a fresh project with its main sheet
// shown, catalogue blocks at given places, and wires from an output "out" to a named
// input.
//
//   test::SheetSetup sheet(app);
//   const Block gain = sheet.add("Gain", {90, 40}, {{"gain", real(0.8f)}});
//   sheet.wire(gain, integrator);
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "model/parameter.h"
#include "model/ports.h"
#include "view/app.h"

namespace qv::test {

class SheetSetup {
 public:
  explicit SheetSetup(App& app) : app_(app) {
    app.project = Project();
    app.active_sheet = app.project.main_sheet_id;
    app.navigation_stack = {app.active_sheet};
  }

  // A copy of the block placed, for wiring it: the sheet's blocks move as it grows.
  Block add(std::string_view type, Vec2 at, const ParameterMap& changes = {}) {
    const BlockRegistry& catalogue = app_.block_registry;
    Block b = Block::new_block(app_.project.next_object_id(), catalogue.block_types,
                               catalogue.find_block_type(type).value(), at.x, at.y);
    for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
    sheet().blocks.push_back(b);
    return b;
  }

  // A straight wire from `from`'s output "out" to `to`'s input `input`.
  void wire(const Block& from, const Block& to, std::string_view input = "in") {
    const std::optional<Vec2> start = find_named_port(from, app_.block_registry, PortKind::Output, "out");
    const std::optional<Vec2> end = find_named_port(to, app_.block_registry, PortKind::Input, input);
    ASSERT_TRUE(start && end) << from.block_type_id << ".out → " << to.block_type_id << "." << input;
    Connection c;
    c.id = app_.project.next_object_id();
    c.points = {*start, *end};
    sheet().connections.push_back(std::move(c));
  }

 private:
  Sheet& sheet() { return app_.project.main_sheet(); }

  App& app_;
};

}  // namespace qv::test
