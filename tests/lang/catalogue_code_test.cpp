// Every code section of the compiled-in catalogue parses, and every section but
// "evaluate" rewrites its if-blocks, against the names its block type declares.
#include <gtest/gtest.h>

#include "base/embedded_store.h"
#include "lang/catalogue_blocks.h"
#include "lang/debug_print.h"
#include "lang/script.h"
#include "model/block_registry.h"

namespace qv {
namespace {

ScriptContext context_of(const BlockType& type) {
  ScriptContext cx;
  for (const PrimitiveKind& p : type.primitives) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) cx.input_names.push_back(in->name);
    if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
      cx.output_names.push_back(out->name);
      cx.output_types.push_back(out->signal_type);
    }
  }
  for (const Parameter& parameter : type.parameters)
    if (!parameter.default_value.is_string()) cx.parameter_names.insert(parameter.name);
  // A State block runs only as a copy in a flattened state machine, which gives it
  // this input.
  if (type.name == "State") cx.input_names.push_back("deactivate");
  return cx;
}

TEST(CatalogueCode, EverySectionParses) {
  const BlockRegistry registry = load_block_registry(embedded_store_catalog(), "no such folder");
  ASSERT_GT(registry.block_types.size(), 100u);
  std::size_t sections = 0;
  for (const BlockType& type : registry.block_types) {
    const ScriptContext cx = context_of(type);
    const std::pair<const char*, const std::optional<std::string>*> code[] = {
        {"initialization", &type.initialization}, {"evaluate", &type.evaluate}, {"update_output", &type.update_output},
        {"post_step", &type.post_step},           {"pre_step", &type.pre_step},
    };
    for (const auto& [section, text] : code) {
      if (!*text) continue;
      ++sections;
      auto script = parse_script(**text, cx);
      ASSERT_TRUE(script.ok()) << type.name << " " << section << ": " << script.error();
      if (std::string_view(section) == "evaluate") continue;
      auto flat = desugar_if_blocks(std::move(*script), cx, section);
      EXPECT_TRUE(flat.ok()) << type.name << " " << section << ": " << flat.error();
    }
  }
  EXPECT_GT(sections, 100u);
}

// The shift blocks read their parameter n, not integer memory 0.
TEST(CatalogueCode, ShiftBlocksReadTheirParameter) {
  const BlockRegistry registry = load_block_registry(embedded_store_catalog(), "no such folder");
  for (const char* name : {"ShiftLeft", "ShiftRight"}) {
    const auto index = registry.find_block_type(name);
    ASSERT_TRUE(index) << name;
    const BlockType& type = registry.block_types[*index];
    ASSERT_TRUE(type.evaluate) << name;
    auto script = parse_script(*type.evaluate, context_of(type));
    ASSERT_TRUE(script.ok()) << script.error();
    EXPECT_NE(print_script(*script).find("Parameter(n)"), std::string::npos) << print_script(*script);
  }
}

// Every block type with code compiles into a generic block: its sections parse,
// rewrite, and assign only what the block owns.
TEST(CatalogueCode, EveryBlockTypeCompilesIntoAGenericBlock) {
  const BlockRegistry& registry = test::compiled_in_catalogue();
  ASSERT_EQ(registry.block_types.size(), 125u);
  std::size_t compiled = 0;
  for (const BlockType& type : registry.block_types) {
    auto block = test::generic_block_of(type, test::inputs_added_by_flattening(type));
    ASSERT_TRUE(block.ok()) << type.name << ": " << block.error();
    if (type.initialization || type.evaluate || type.update_output || type.post_step || type.pre_step) ++compiled;
  }
  EXPECT_GT(compiled, 80u);
}

// A State reads the input that flattening adds; without it its code names nothing.
TEST(CatalogueCode, StateNeedsTheDeactivateInput) {
  const BlockType& state = test::catalogue_type("State");
  auto without = test::generic_block_of(state);
  ASSERT_FALSE(without.ok());
  EXPECT_NE(without.error().find("deactivate"), std::string::npos) << without.error();
  auto with = test::generic_block_of(state, test::inputs_added_by_flattening(state));
  ASSERT_TRUE(with.ok()) << with.error();
  EXPECT_EQ(with->input_index("deactivate"), std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace qv
