/*
 * Fills the export options from text parameters, starting from the defaults and replacing a field
 * only when its parameter is found.
 */
#include "codegen/options.h"

#include <string>

#include "model/block.h"

namespace qv {

CodegenOptions read_codegen_options(const Block* project_settings) {
  CodegenOptions options;
  if (!project_settings) return options;
  // A null pointer from string_parameter leaves the default in place, so one absent setting does
  // not affect the other three.
  if (const std::string* solver = project_settings->string_parameter("solver"))
    options.method = integration_method_from_solver(*solver);
  if (const std::string* library = project_settings->string_parameter("math_library"))
    options.math_library = math_library_from_setting(*library);
  if (const std::string* timing = project_settings->string_parameter("output_timing"))
    options.output_timing = output_timing_from_setting(*timing);
  if (const std::string* style = project_settings->string_parameter("codegen_style"))
    options.style = codegen_style_from_setting(*style);
  return options;
}

}  // namespace qv
