// The audit-friendly model source of a generated wired simulation (emit_auditable)
// against the compact model source of the same simulation (emit_compact), measured in
// the same run, at 500 blocks (the aim) and at 2,000 (for information). Every stage of
// ten blocks carries a pre-step source, a gain probe, a structural chain with a
// continuous state, Q31 conversions, a scope and a bus, flash or register block, so
// every rewrite of the audit-friendly form has work to do. The context is made before
// timing. For information, what the audit-friendly form computes before its text edits
// (the sections of the structural and pre-step blocks, the header and the enums) is
// measured alone against the compact text too.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "codegen/auditable/emitter.h"
#include "codegen/auditable/enums.h"
#include "codegen/auditable/header.h"
#include "codegen/auditable/prestep_structs.h"
#include "codegen_project.h"
#include "ratio.h"

namespace {

using namespace qv;
using qv::bench::codegen_project::catalogue;

constexpr std::uint64_t k_stage_size = 10;

// A flat sheet of `stages` stages, wired within each stage, in execution order.
Sheet audit_sheet(std::uint64_t stages) {
  static constexpr std::array<std::string_view, 4> k_peripheral = {"SPITransfer", "FlashRead", "RegisterRead",
                                                                   "I2CReadRegister"};
  Sheet sheet = Sheet::new_subsystem("Generated");
  auto add = [&](std::uint64_t id, std::string_view type) -> Block& {
    const float x = static_cast<float>(id % 40) * 40, y = static_cast<float>(id / 40) * 30;
    sheet.blocks.push_back(Block::new_block(ObjectId{id}, catalogue().block_types, *catalogue().find_block_type(type), x, y));
    return sheet.blocks.back();
  };
  auto wire = [&](Block& to, std::string input, std::uint64_t from, std::string output) {
    to.input_sources[std::move(input)] = SignalSource::driven(std::move(output), ObjectId{from});
  };
  for (std::uint64_t s = 0; s < stages; ++s) {
    const std::uint64_t base = 0x100 + s * k_stage_size;
    add(base, "SineSource").parameter_values["frequency"] = ParameterValue::float_value(1.0f + static_cast<float>(s % 7));
    wire(add(base + 1, "GainProbe"), "in", base, "out");
    wire(add(base + 2, "Gain"), "in", base + 1, "out");
    wire(add(base + 3, "Integrator"), "in", base + 2, "out");
    wire(add(base + 4, "UnitDelay"), "in", base + 3, "out");
    Block& adder = add(base + 5, "Adder");
    wire(adder, "a", base + 4, "out");
    wire(adder, "b", base, "out");
    wire(add(base + 6, "FloatToQ31"), "in", base + 5, "out");
    wire(add(base + 7, "Q31ToFloat"), "in", base + 6, "out");
    Block& scope = add(base + 8, "Scope");
    scope.parameter_values["label"] = ParameterValue::string_value("s" + std::to_string(s));
    wire(scope, "in", base + 7, "out");
    Block& peripheral = add(base + 9, k_peripheral[s % k_peripheral.size()]);
    if (peripheral.block_type_id == "RegisterRead")
      peripheral.parameter_values["address"] = ParameterValue::string_value("0x400000" + std::to_string(10 + s % 80));
  }
  return sheet;
}

struct AuditFixture {
  explicit AuditFixture(std::uint64_t stages) : sheet(audit_sheet(stages)) {
    SimBlocksById blocks;
    std::vector<std::uint64_t> order;
    std::set<std::uint64_t> scopes;
    for (const Block& block : sheet.blocks) {
      Result<std::unique_ptr<SimBlock>> made = create_sim_block(block, catalogue().block_types.at(block.block_type_index));
      if (!made || !*made) {
        std::fprintf(stderr, "%s: %s\n", block.block_type_id.c_str(), made ? "does not simulate" : made.error().c_str());
        std::abort();
      }
      blocks.emplace(block.id.value, std::move(*made));
      order.push_back(block.id.value);
      if (block.block_type_id == "Scope") scopes.insert(block.id.value);
    }
    simulation = build_simulation(sheet, std::move(blocks), order, IntegrationMethod::RK4, scopes, 0.001f, 1.0f);
    Result<CodegenContext> made = CodegenContext::create(simulation, false, true);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
    context.emplace(std::move(*made));
  }
  Sheet sheet;
  Simulation simulation;
  std::optional<CodegenContext> context;
};

const AuditFixture& fixture(std::uint64_t blocks) {
  static const AuditFixture small(500 / k_stage_size), large(2000 / k_stage_size);
  return blocks == 500 ? small : large;
}

void BM_CompactText(benchmark::State& state) {
  const CodegenContext& ctx = *fixture(static_cast<std::uint64_t>(state.range(0))).context;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = emit_compact(ctx, IntegrationMethod::RK4);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_AuditText(benchmark::State& state) {
  const CodegenContext& ctx = *fixture(static_cast<std::uint64_t>(state.range(0))).context;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    if (Status emitted = emit_auditable(text, ctx, IntegrationMethod::RK4); !emitted) {
      state.SkipWithError(emitted.error().c_str());
      break;
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_AuditSections(benchmark::State& state) {
  const CodegenContext& ctx = *fixture(static_cast<std::uint64_t>(state.range(0))).context;
  for (auto _ : state) {
    Result<AuditableSections> sections = collect_auditable_sections(ctx);
    Result<PreStepSections> pre_step = collect_pre_step_structs(ctx);
    if (!sections || !pre_step) {
      state.SkipWithError(!sections ? sections.error().c_str() : pre_step.error().c_str());
      break;
    }
    std::string header = emit_auditable_header(ctx, IntegrationMethod::RK4), enums = emit_enum_prelude(ctx);
    benchmark::DoNotOptimize(sections);
    benchmark::DoNotOptimize(pre_step);
    benchmark::DoNotOptimize(header);
    benchmark::DoNotOptimize(enums);
  }
}

BENCHMARK(BM_CompactText)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_AuditText)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_AuditSections)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(1);

// The audit-friendly text of 500 blocks takes about 10 ms where the compact one takes 2;
// a user who exports waits for it once, and notices nothing under a tenth of a second:
// the aim holds it well below that.
QV_RATIO("BM_AuditText/500/min_time:1.000", "BM_CompactText/500/min_time:1.000", 10.0);
// For information: how the ratio grows with the model.
QV_RATIO("BM_AuditText/2000/min_time:1.000", "BM_CompactText/2000/min_time:1.000", 5.0);
// For information: the share before the text edits. A user waits for the whole text,
// so the share is held to the whole text's aim; today it is near 2 of the whole's 5.
QV_RATIO("BM_AuditSections/500/min_time:1.000", "BM_CompactText/500/min_time:1.000", 10.0);

}  // namespace

QV_BENCH_MAIN()
