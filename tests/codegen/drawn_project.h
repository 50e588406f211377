// Projects drawn as a user draws them, for the tests that take a project through a
// save and an open before exporting it: a ProjectSettings block, catalogue blocks on
// the main sheet and wires from port to port.
//
//   DrawnProject drawn("Euler", 0.01f);
//   drawn.add("SineSource", 1).add("Scope", 2, {{"label", text("s")}}).wire(1, "out", 2, "in");
//   const Project project = drawn.reopened();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "model/grid.h"
#include "model/ports.h"
#include "model/flattener/project_builder.h"
#include "model/project_file.h"

namespace qv::test {

class DrawnProject {
 public:
  static constexpr std::uint64_t k_settings_id = 0x900;  // block ids of the test stay below

  DrawnProject(std::string_view solver, float timestep, float duration = 1.0f) {
    builder_.block(builder_.main(), "ProjectSettings", k_settings_id, {30, 20},
                   {{"solver", text(std::string(solver))},
                    {"timestep", ParameterValue::float_value(timestep)},
                    {"duration", ParameterValue::float_value(duration)}});
  }

  // A catalogue block with its defaults and `parameters`, placed down and to the right
  // of the one before. The rows drift apart so that no straight wire runs through
  // another wire's end, which would join the two.
  DrawnProject& add(std::string_view type, std::uint64_t id, ParameterMap parameters = {}) {
    const auto k = static_cast<float>(placed_++);
    const Vec2 at{30.0f + 60.0f * k, 60.0f + 35.0f * k + 5.0f * k * k};
    builder_.block(builder_.main(), type, id, at, std::move(parameters));
    return *this;
  }

  // A straight wire from output `output` of block `from` to input `input` of block `to`.
  DrawnProject& wire(std::uint64_t from, std::string_view output, std::uint64_t to, std::string_view input) {
    const Vec2 start = port(from, PortKind::Output, output), end = port(to, PortKind::Input, input);
    builder_.wire(builder_.main(), next_wire_id_++, {start, end});
    return *this;
  }

  // The project as opening its saved file gives it back.
  Project reopened() const {
    Result<Project> opened = parse_project_file(shipped_catalogue(), project_file_text(builder_.project));
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    return opened ? std::move(*opened) : Project{};
  }

 private:
  Vec2 port(std::uint64_t id, PortKind kind, std::string_view name) const {
    for (const Block& block : builder_.project.sheet(builder_.main()).blocks) {
      if (block.id.value != id) continue;
      const std::optional<Vec2> at = find_named_port(block, shipped_catalogue(), kind, name);
      EXPECT_TRUE(at) << block.block_type_id << " has no port " << name;
      // Opening a file snaps wire points to the grid: a port off it would lose its wire.
      if (at) {
        EXPECT_EQ(snap_to_grid(*at), *at) << block.block_type_id << "." << name;
      }
      return at.value_or(Vec2{});
    }
    ADD_FAILURE() << "no block " << id;
    return {};
  }

  ProjectBuilder builder_;
  std::size_t placed_ = 0;
  std::uint64_t next_wire_id_ = 0x1000;
};

}  // namespace qv::test
