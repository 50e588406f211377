// One simulation step of a compiled phase program of 1,000 mixed float and Q31
// statements, against the same arithmetic written directly in C++ (scalar, as
// straight-line generated code would be), and against the reference tree walker.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base/arithmetic.h"
#include "lang/compiled_program.h"
#include "lang/evaluator.h"
#include "ratio.h"

namespace {

using namespace qv;
using K = ExprKind;
using S = StatementKind;

// Each group holds one statement of every kind below; sources are read-only slots,
// targets are other slots, so every step computes the same bounded values.
constexpr std::size_t kGroups = 100;
// Must equal the number of assignments model() pushes for each group and the number of lines in
// the loop of direct_step; both index d by the kind's position.
constexpr std::size_t kKinds = 10;
constexpr std::size_t kInputs = 256;  // read-only float/Q31 slots per area
// 256 + 100 * 10 = 1256 slots: 0 to 255 are sources, 256 to 1255 targets. All the areas get this
// one size, so an index valid in one is valid in the others.
constexpr std::size_t kArea = kInputs + kGroups * kKinds;

struct Group {
  // The same a, b or c may index a float area in one statement and a Q31 area in another. Two of
  // them may coincide, which is harmless because sources are not written.
  std::uint32_t a, b, c, d[kKinds];
  float k, lo, hi;
  std::int32_t kq;
};

// The starting contents and the program that addresses them by index. It is shared as const, so
// whoever runs a step works on copies of the areas.
struct Model {
  std::vector<Group> groups;
  MemoryAreas memory;
  DerivativeAreas derivatives;
  PhaseProgram program;
};

Expr slot(K k, std::size_t i) { return Expr::slot(k, i); }
Expr f(float x) { return Expr::constant(Value::float_value(x)); }
Expr bin(K k, Expr a, Expr b) { return Expr::binary(k, std::move(a), std::move(b)); }

// Built once, on the first call, from a fixed seed, so the benchmarks and the bit comparison work
// on the same numbers.
const Model& model() {
  static const Model m = [] {
    Model out;
    std::mt19937 rng(42);
    auto input = [&] { return static_cast<std::uint32_t>(rng() % kInputs); };
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), gain(0.5f, 1.5f);
    for (std::size_t g = 0; g < kGroups; ++g) {
      // A braced list is evaluated left to right, so the random draws happen in a fixed order;
      // reordering the fields of Group changes the model.
      Group gr{input(), input(), input(), {}, gain(rng), -0.5f, 0.5f, arith::float_to_q31(unit(rng))};
      // Group 3, kind 4 writes slot 256 + 3 * 10 + 4 = 290. No two statements share a target slot.
      for (std::size_t i = 0; i < kKinds; ++i) gr.d[i] = static_cast<std::uint32_t>(kInputs + g * kKinds + i);
      out.groups.push_back(gr);
    }
    MemoryAreas& mem = out.memory;
    mem.state_float.resize(kArea);
    mem.memory_q31.resize(kArea);
    mem.work_float.resize(kArea);
    mem.work_q31.resize(kArea);
    for (std::size_t i = 0; i < kArea; ++i) {
      mem.state_float[i] = unit(rng);
      mem.memory_q31[i] = arith::float_to_q31(unit(rng));
      mem.work_float[i] = Value::float_value(unit(rng));
      mem.work_q31[i] = arith::float_to_q31(unit(rng));
    }
    out.derivatives.state_float.resize(kArea);

    PhaseProgram& p = out.program;
    p.push_back(Statement::comment("--- Evaluation Phase: Outputs ---"));
    for (const Group& g : out.groups) {
      const Expr kq = Expr::constant(Value::q31_value(g.kq));
      // gain, sum, derivative, Q31 accumulation, float to Q31, Q31 to float,
      // saturation, wrapping difference, limiter, Q31 gain
      p.push_back(Statement::assign(S::AssignWorkFloat, g.d[0], bin(K::Mul, slot(K::WorkFloat, g.a), f(g.k))));
      // The grouping a + (b - c) matters: float addition is not associative, and direct_step has
      // to round in the same order to give the same bits.
      p.push_back(Statement::assign(
          S::AssignWorkFloat, g.d[1],
          bin(K::Add, slot(K::WorkFloat, g.a), bin(K::Sub, slot(K::StateFloat, g.b), slot(K::WorkFloat, g.c)))));
      p.push_back(Statement::assign(S::AssignDerivative, g.d[2],
                                    bin(K::Sub, slot(K::WorkFloat, g.a), bin(K::Mul, slot(K::StateFloat, g.b), f(g.k)))));
      // The one statement that reads its own target, so its value can change from step to step.
      // Saturation bounds it: 0.75 + 0.5 stops just below 1.
      p.push_back(Statement::assign(
          S::AssignQ31Memory, g.d[3],
          bin(K::AddSat, slot(K::Q31Memory, g.d[3]), bin(K::MulQ31, slot(K::WorkQ31, g.a), kq))));
      p.push_back(Statement::assign(S::AssignWorkQ31, g.d[4], Expr::unary(K::ToQ31, slot(K::WorkFloat, g.b))));
      p.push_back(Statement::assign(S::AssignWorkFloat, g.d[5],
                                    bin(K::Mul, Expr::unary(K::ToFloat, slot(K::WorkQ31, g.c)), f(g.k))));
      // With the limits -0.5 and 0.5, an input of 0.8 gives 0.5 and one of -0.9 gives -0.5.
      p.push_back(Statement::assign(S::AssignWorkFloat, g.d[6],
                                    Expr::ternary(K::Clamp, slot(K::WorkFloat, g.c), f(g.lo), f(g.hi))));
      // Wraps where the accumulation saturates: 0.75 - (-0.5) = 1.25 lies outside the Q31 range
      // and comes out as -0.75.
      p.push_back(Statement::assign(S::AssignWorkQ31, g.d[7],
                                    bin(K::SubWrap, slot(K::WorkQ31, g.a), slot(K::Q31Memory, g.b))));
      p.push_back(Statement::assign(
          S::AssignWorkFloat, g.d[8],
          Expr::ternary(K::If, bin(K::Gt, slot(K::WorkFloat, g.b), f(0.0f)), slot(K::WorkFloat, g.b), f(0.0f))));
      p.push_back(Statement::assign(S::AssignWorkQ31, g.d[9],
                                    bin(K::MulQ31, slot(K::WorkQ31, g.b), slot(K::Q31Memory, g.c))));
    }
    return out;
  }();
  return m;
}

// The same arithmetic written directly.
[[gnu::noinline, gnu::optimize("no-tree-vectorize")]] void direct_step(const std::vector<Group>& groups,
                                                                        std::vector<float>& work,
                                                                        std::vector<float>& state,
                                                                        std::vector<float>& derivative,
                                                                        std::vector<std::int32_t>& work_q31,
                                                                        std::vector<std::int32_t>& memory_q31) {
  using namespace qv::arith;
  // Each line mirrors the assignment of the same index in model(); a change to one side needs the
  // same change on the other, or same_results() fails.
  for (const Group& g : groups) {
    work[g.d[0]] = work[g.a] * g.k;
    work[g.d[1]] = work[g.a] + (state[g.b] - work[g.c]);
    derivative[g.d[2]] = work[g.a] - state[g.b] * g.k;
    memory_q31[g.d[3]] = q31_add_sat(memory_q31[g.d[3]], q31_mul(work_q31[g.a], g.kq));
    work_q31[g.d[4]] = float_to_q31(work[g.b]);
    work[g.d[5]] = q31_to_float(work_q31[g.c]) * g.k;
    work[g.d[6]] = float_min(float_max(work[g.c], g.lo), g.hi);
    work_q31[g.d[7]] = q31_sub_wrap(work_q31[g.a], memory_q31[g.b]);
    work[g.d[8]] = work[g.b] > 0.0f ? work[g.b] : 0.0f;
    work_q31[g.d[9]] = q31_mul(work_q31[g.b], memory_q31[g.c]);
  }
}

struct DirectState {
  std::vector<float> work, state, derivative;
  std::vector<std::int32_t> work_q31, memory_q31;
};

// Unwraps each work Value into a plain float, so the direct form pays nothing for the wrapper; the
// other areas are copied unchanged.
DirectState direct_state(const Model& m) {
  DirectState s;
  for (const Value& v : m.memory.work_float) s.work.push_back(v.as_float());
  s.state = m.memory.state_float;
  s.derivative = m.derivatives.state_float;
  s.work_q31 = m.memory.work_q31;
  s.memory_q31 = m.memory.memory_q31;
  return s;
}

// Both forms must compute the same bits; checked once before timing.
bool same_results() {
  const Model& m = model();
  MemoryAreas mem = m.memory;
  DerivativeAreas d = m.derivatives;
  auto program = CompiledProgram::compile(m.program, area_sizes(mem, d));
  DirectState s = direct_state(m);
  // Several steps, so that the Q31 accumulation is also compared after it has built on its own
  // earlier results.
  for (int step = 0; step < 3; ++step) {
    if (!program || !program->run(mem, d, 0, 0)) return false;
    direct_step(m.groups, s.work, s.state, s.derivative, s.work_q31, s.memory_q31);
  }
  for (std::size_t i = 0; i < kArea; ++i) {
    const float w = mem.work_float[i].as_float();
    // Floats are compared by their bytes: 0.0 and -0.0 count as different, and equal NaN patterns
    // as the same. The state area is left out because neither form writes it.
    if (std::memcmp(&w, &s.work[i], sizeof w) != 0 || mem.work_q31[i] != s.work_q31[i] ||
        mem.memory_q31[i] != s.memory_q31[i] || std::memcmp(&d.state_float[i], &s.derivative[i], sizeof w) != 0)
      return false;
  }
  return true;
}

void BM_CompiledProgram(benchmark::State& state) {
  const Model& m = model();
  MemoryAreas mem = m.memory;
  DerivativeAreas d = m.derivatives;
  // Compiled before the loop, so the timing covers running the program and not translating it.
  auto program = CompiledProgram::compile(m.program, area_sizes(mem, d));
  for (auto _ : state) {
    auto st = program->run(mem, d, 0.0f, 0.001f);
    benchmark::DoNotOptimize(st);
  }
  // A rate counter is divided by the measured time: 500,000 iterations in 2 s show as 250,000
  // steps/s.
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["instructions"] = static_cast<double>(program->instruction_count());
}
BENCHMARK(BM_CompiledProgram);

void BM_DirectCpp(benchmark::State& state) {
  const Model& m = model();
  DirectState s = direct_state(m);
  for (auto _ : state) {
    direct_step(m.groups, s.work, s.state, s.derivative, s.work_q31, s.memory_q31);
    // direct_step returns nothing; this makes the compiler treat its writes to memory as observed.
    benchmark::ClobberMemory();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectCpp);

// Walks the statement trees again at every step, with no compile stage. It is reported for
// comparison and takes no part in the ratio below.
void BM_TreeWalker(benchmark::State& state) {
  const Model& m = model();
  MemoryAreas mem = m.memory;
  DerivativeAreas d = m.derivatives;
  for (auto _ : state) {
    auto st = execute_program(m.program, mem, d, std::nullopt, 0.0f, 0.001f);
    benchmark::DoNotOptimize(st);
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeWalker);

// The names must match the registered functions. For example, 30 µs against 4 µs is a ratio of
// 7.5, within the 10.
QV_RATIO("BM_CompiledProgram", "BM_DirectCpp", 10.0);

}  // namespace

int main(int argc, char** argv) {
  // Also builds the model, so its construction stays out of the timings that follow.
  const bool agree = same_results();
  std::printf("compiled program and direct C++ agree to the bit: %s\n", agree ? "yes" : "NO");
  std::set<std::string> failures;
  // A mismatch does not stop the run: it is handed on with the failures, and the benchmarks are
  // still started.
  if (!agree) failures.insert("the compiled program and direct C++ do not agree to the bit");
  return qv::bench::run_with_ratios(argc, argv, failures);
}
