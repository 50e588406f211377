// The compact model source compiled with the host's rustc: desktop programs that
// initialise SystemState and run 100 steps of every integration method, and the
// firmware text type-checked as a library.
#include <gtest/gtest.h>

#include "codegen/code_export.h"
#include "codegen/compact_emitter.h"
#include "lang/rustc_runner.h"
#include "codegen/model_modules.h"
#include "codegen/peripheral_models.h"

namespace qv::test {
namespace {

// The label names the model in failure messages, and the firmware test also uses it to leave one
// model out.
struct Model {
  const char* label;
  Simulation simulation;
};

std::vector<Model> models() {
  std::vector<Model> all;
  all.push_back({"every catalogue type", every_catalogue_type().simulate()});
  all.push_back({"bus and flash blocks", bus_model().simulate()});
  all.push_back({"register blocks", register_model().simulate()});
  return all;
}

TEST(CompactRustc, DesktopProgramsBuildAndRun) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  const std::vector<Model> all = models();
  std::vector<std::string> programs;  // built side by side
  for (const Model& model : all) {
    // The text for all the methods goes into one program, each method in a module of its own, so
    // that their SystemState types and functions do not clash. The last argument is the import
    // line that gives a module access to libm in the enclosing scope.
    std::string program = desktop_prelude() + method_modules(context_of(model.simulation, true), "    use super::libm;\n");
    program += "fn main() {\n";
    // main prints one line per method, in the order of k_method_modules.
    for (const auto& [method, name] : k_method_modules) program += "    println!(\"{}\", " + std::string(name) + "::run());\n";
    program += "}\n";
    programs.push_back(std::move(program));
  }
  // The results come back in the order of the programs, so index i belongs to all[i].
  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc, programs);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Model& model = all[i];
    const Result<std::string>& output = outputs[i];
    ASSERT_TRUE(output.ok()) << model.label << ": " << output.error();
    // Each run is expected to print the length of work_float. With a size of 12 the whole output
    // would be "12" on three lines, one per method.
    const std::string work = std::to_string(model.simulation.sizes.work_float) + "\n";
    EXPECT_EQ(*output, work + work + work) << model.label;
  }
}

// ---- Firmware: type-checked only --------------------------------------------------------------

TEST(CompactRustc, FirmwareTextTypeChecks) {
  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be compiled on this machine";
  // A version that cannot be read counts as 0, so the test is skipped instead of failing on syntax
  // the compiler may not know.
  if (rustc_minor_version(*rustc).value_or(0) < 82)
    GTEST_SKIP() << "rustc is older than 1.82: the firmware's `unsafe extern` block needs 1.82";
  std::vector<Model> all = models();
  std::vector<std::string> labels, programs;  // checked side by side
  for (Model& model : all) {
    // The skipped model makes programs shorter than all, so labels is filled alongside it to keep
    // labels[i] and checked[i] on the same model.
    if (std::string_view(model.label) == "every catalogue type") continue;
    labels.emplace_back(model.label);
    // The modules import Tim2 from the enclosing scope, so the shim that supplies it has to come
    // before them in the same program.
    programs.push_back(desktop_prelude() + k_monotonic_shim +
                       method_modules(context_of(model.simulation, false), "    use super::{libm, Tim2};\n"));
  }
  const std::vector<Status> checked = type_check_all(*rustc, programs);
  // EXPECT lets the remaining models report as well, and error() is read only for a check that
  // failed.
  for (std::size_t i = 0; i < checked.size(); ++i)
    EXPECT_TRUE(checked[i].ok()) << labels[i] << ": " << (checked[i].ok() ? "" : checked[i].error());
}

}  // namespace
}  // namespace qv::test
