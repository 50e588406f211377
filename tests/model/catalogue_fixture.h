// Small catalogues for model tests, built from BlockType records in code.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/block_registry.h"
#include "model/block_type.h"
#include "support/parameter_values.h"

namespace qv::test {

// Sets just the name and the default value; whatever else a Parameter holds stays as default
// construction leaves it.
inline Parameter param(std::string name, ParameterValue value) {
  Parameter p;
  p.name = std::move(name);
  p.default_value = std::move(value);
  return p;
}


// Both lists default to empty. An entry with primitives but no parameters has to pass {} in
// between, as Start does in model_catalogue.
inline BlockType block_type(std::string name, std::vector<Parameter> parameters = {},
                            std::vector<PrimitiveKind> primitives = {}) {
  BlockType t;
  t.name = std::move(name);
  t.parameters = std::move(parameters);
  t.primitives = std::move(primitives);
  return t;
}

// Takes the types by value and moves them into the registry, so a type's position in the list
// becomes its index.
inline BlockRegistry registry_of(std::vector<BlockType> types) {
  BlockRegistry r;
  // Has to run before the move below, because it reads the names out of types. If two types share
  // a name, both stay in block_types but the name maps to the later one.
  for (std::size_t i = 0; i < types.size(); ++i) r.type_index[types[i].name] = i;
  r.block_types = std::move(types);
  return r;
}

// The x offset is fixed at 0 and the width at 30, so entries differ only in y and height.
inline RectPrimitive rect(float y, float height) {
  RectPrimitive r;
  r.center_offset = {0, y};
  r.width = 30;
  r.height = height;
  return r;
}

inline TextPrimitive label(std::string content, float y = 0) {
  TextPrimitive t;
  t.center_offset = {0, y};
  t.content = std::move(content);
  return t;
}

// A port sits at offset zero and carries Float unless the caller says otherwise.
inline InputPrimitive in_port(std::string name, Vec2 at = {}, SignalType type = SignalType::Float) {
  InputPrimitive p;
  p.name = std::move(name);
  p.center_offset = at;
  p.signal_type = type;
  return p;
}

inline OutputPrimitive out_port(std::string name, Vec2 at = {}, SignalType type = SignalType::Float) {
  OutputPrimitive p;
  p.name = std::move(name);
  p.center_offset = at;
  p.signal_type = type;
  return p;
}

// The block types that new sheets and computed symbols use, shaped like the real
// catalogue's, behind a Gain entry so that no index is 0 by accident.
inline BlockRegistry model_catalogue() {
  // List order fixes the indexes: Gain is 0, ProjectSettings 1. Add new entries at the end to keep
  // the others in place. The chip tests compare the chip_model and hal_features defaults
  // literally, so changing them here breaks expectations there. The helpers return different
  // primitive types, each of which converts to PrimitiveKind inside the braces.
  return registry_of({
      block_type("Gain", {param("gain", ParameterValue::float_value(1))}, {rect(0, 10), in_port("u"), out_port("y")}),
      block_type("ProjectSettings",
                 {param("chip_model", text("STM32F411CE")), param("hal_features", text("[\"stm32f411\"]")),
                  param("output_timing", text("Immediate")), param("mcu_package", text("STM32F411CE"))}),
      block_type("InputPort", {param("port_name", text("in")), param("signal_type", text("Float"))},
                 {rect(0, 5), out_port("out")}),
      block_type("OutputPort", {param("port_name", text("out"))}, {rect(0, 5), in_port("in")}),
      block_type("Annotation", {param("text", text("Note"))}, {label("$text")}),
      block_type("Start", {}, {out_port("out")}),
      block_type("Transition", {param("conditions", text(""))}, {rect(0, 5), label("$conditions"), in_port("in")}),
      block_type("Subsystem", {param("definition_sheet", text(""))},
                 {rect(0, 10), label("$definition_sheet", -4), label("Subsystem", 6)}),
      block_type("StateMachine", {},
                 {rect(0, 15), label("State Machine", -5), label("$state_names"), out_port("state", {0, 10})}),
      block_type("ModeSelector", {}, {rect(0, 15), label("Mode Selector"), in_port("select", {0, -12.5f})}),
  });
}

}  // namespace qv::test
