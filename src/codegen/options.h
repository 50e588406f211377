// The generation options of one code export, read from the text parameters of the
// main sheet's ProjectSettings block ("solver", "math_library", "output_timing",
// "codegen_style"); a missing parameter, or one that is not a text, gives the default.
// The target is the export's own choice.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/integration_method.h"
#include "model/output_timing.h"

namespace qv {

struct Block;

enum class CodegenTarget : std::uint8_t { Stm32, Desktop };
enum class MathLibrary : std::uint8_t { Libm, Micromath };
enum class CodegenStyle : std::uint8_t { Compact, Auditable };

// Exactly "Micromath" → Micromath; any other text → Libm.
constexpr MathLibrary math_library_from_setting(std::string_view text) {
  return text == "Micromath" ? MathLibrary::Micromath : MathLibrary::Libm;
}
// Exactly "Auditable" → Auditable; any other text → Compact.
constexpr CodegenStyle codegen_style_from_setting(std::string_view text) {
  return text == "Auditable" ? CodegenStyle::Auditable : CodegenStyle::Compact;
}

struct CodegenOptions {
  IntegrationMethod method = IntegrationMethod::RK4;
  MathLibrary math_library = MathLibrary::Libm;
  OutputTiming output_timing = OutputTiming::Immediate;
  CodegenStyle style = CodegenStyle::Compact;
  friend bool operator==(const CodegenOptions&, const CodegenOptions&) = default;
};

// The options of a ProjectSettings block; all defaults without one (null).
CodegenOptions read_codegen_options(const Block* project_settings);

}  // namespace qv
