// The model source of a code export: the bus controllers and flash helpers, the
// `SystemState` structure holding every memory array of the simulation, the desktop
// register-file emulation, the five phase functions and `step`.
//
// The firmware and desktop exports write their own prelude before this text and their
// own main program after it. The audit-friendly emitter rewrites the compact text by
// splicing at exact lines (the SystemState struct, the controller structs, the phase
// function heads), so the sections and their lines are fixed down to the blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/integration_method.h"

namespace qv {

class CodegenContext;

// ---- SystemState --------------------------------------------------------------------------

struct SystemStateArray {
  std::string_view name;          // "state_float"
  std::string_view element_type;  // "f32", "i32" or "bool"
  std::size_t length = 0;
  bool optional = false;  // written only when asked for (prev_d_state_float)
};

struct SystemStateController {
  std::string field;      // the instance lower-cased: "spi1"
  std::string type_name;  // controller_type_name: "Spi1Controller"
};

struct SystemStateLayout {
  std::vector<SystemStateArray> arrays;  // the nineteen memory arrays in field order
  std::vector<SystemStateController> controllers;  // in instance-name order
};

SystemStateLayout system_state_layout(const CodegenContext& ctx);
// "    pub {name}: [{type}; {length}],\n" per array (the optional ones only when asked),
// then "    pub {field}: {type},\n" per controller.
std::string write_system_state_fields(const SystemStateLayout& layout, bool include_optional);
// The struct; `prev_d_state_float` only for Tustin.
std::string emit_system_state_struct(const CodegenContext& ctx, IntegrationMethod method);

// ---- Emitters -----------------------------------------------------------------------------

// The compact model source.
std::string emit_compact(const CodegenContext& ctx, IntegrationMethod method);

// The model source in the chosen style: the compact text, or the audit-friendly one
// (emit_auditable), whose failure is returned and never replaced by the compact text.
Result<std::string> emit_generated_code(const CodegenContext& ctx, bool auditable, IntegrationMethod method);

}  // namespace qv
