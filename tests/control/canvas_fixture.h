// A small catalogue and an application object for the canvas tests.
#pragma once

#include <memory>

#include "model/catalogue_fixture.h"
#include "control/app_state.h"

namespace qv::test {

// 0: "Pass", an input at (-5, 0) and an output at (5, 0); 1: "Start"; 2: "State"; then
// the blocks a double click opens: "Annotation", "Subsystem", "StateMachine", "ModeSelector".
inline BlockRegistry canvas_catalogue() {
  return registry_of({block_type("Pass", {}, {rect(0, 4), in_port("u", {-5, 0}), out_port("y", {5, 0})}),
                      block_type("Start", {}, {out_port("out")}),
                      block_type("State", {param("state_id", ParameterValue::int_value(0))}, {rect(0, 8)}),
                      block_type("Annotation", {param("text", text("Note"))}, {label("$text")}),
                      block_type("Subsystem", {param("definition_sheet", text(""))}, {rect(0, 10)}),
                      block_type("StateMachine", {param("definition_sheet", text(""))}, {rect(0, 10)}),
                      block_type("ModeSelector", {param("subsystem_sheets", text(""))}, {rect(0, 10)})});
}

inline Block block_of(const BlockRegistry& catalogue, std::string_view type, ObjectId id, Vec2 pos) {
  return Block::new_block(id, catalogue.block_types, *catalogue.find_block_type(type), pos.x, pos.y);
}

inline Connection wire_of(ObjectId id, std::vector<Vec2> points) {
  Connection c;
  c.id = id;
  c.points = std::move(points);
  return c;
}

// The application state without a screen, with the canvas catalogue.
struct CanvasApp {
  std::unique_ptr<AppState> app = std::make_unique<AppState>();

  CanvasApp() {
    app->block_registry = canvas_catalogue();
    sheet().blocks.clear();  // the start-up ProjectSettings block
  }
  CanvasApp(const CanvasApp&) = delete;
  CanvasApp& operator=(const CanvasApp&) = delete;

  Sheet& sheet() { return app->project.sheet(app->active_sheet); }
};

}  // namespace qv::test
