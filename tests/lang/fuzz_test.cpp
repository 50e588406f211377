// Random and deeply nested input: the front end answers with a result or an error
// text, never a crash; and the two engines agree to the bit on random programs.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "lang/debug_print.h"
#include "lang/script.h"
#include "lang/lang_test_util.h"

namespace qv {
namespace {

using namespace qv::test;
using K = ExprKind;
using S = StatementKind;

constexpr std::size_t kSlots = 4;  // every area; indices up to 5 are drawn, so some miss

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  std::uint32_t bits() { return static_cast<std::uint32_t>(engine_()); }

  float f32() {
    static const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.7f, -2.5f, 1e10f, 3e10f, 1e-10f, 7.0f,
                                     std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 16777217.0f, -2147483648.0f};
    if (chance(0.7)) return specials[below(std::size(specials))];
    return std::bit_cast<float>(bits());
  }
  std::int32_t i32() {
    static const std::int32_t specials[] = {0, 1, -1, 2, 31, 40, -3, 2147483647, -2147483647 - 1, 1 << 30, -(1 << 30)};
    if (chance(0.7)) return specials[below(std::size(specials))];
    return static_cast<std::int32_t>(bits());
  }
  Value value() {
    switch (below(4)) {
      case 0: return F(f32());
      case 1: return B(chance(0.5));
      case 2: return Q(i32());
      default: return I(i32());
    }
  }

  Expr expr(std::size_t depth, std::vector<std::string>& lets) {
    if (depth == 0 || chance(0.25)) return leaf(lets);
    const std::size_t pick = below(10);
    if (pick == 0) {
      const std::string name = chance(0.5) ? "k" : "t";
      Expr value = expr(depth - 1, lets);
      lets.push_back(name);
      Expr body = expr(depth - 1, lets);
      lets.pop_back();
      return Expr::let(name, std::move(value), std::move(body));
    }
    ExprKind kind;
    do kind = static_cast<ExprKind>(below(kExprKindCount));
    while (expr_arity(kind) == 0 || kind == K::Let);
    std::vector<Expr> args;
    for (std::size_t i = 0; i < expr_arity(kind); ++i) args.push_back(expr(depth - 1, lets));
    switch (args.size()) {
      case 1: return Expr::unary(kind, std::move(args[0]));
      case 2: return Expr::binary(kind, std::move(args[0]), std::move(args[1]));
      default: return Expr::ternary(kind, std::move(args[0]), std::move(args[1]), std::move(args[2]));
    }
  }

  Expr leaf(const std::vector<std::string>& lets) {
    switch (below(6)) {
      case 0:
      case 1: return Expr::constant(value());
      case 2: {
        static const char* names[] = {"t", "dt", "k", "_if0", "_if1", "zz"};
        (void)lets;
        return Expr::var(names[below(std::size(names))]);
      }
      case 3:
        if (chance(0.05)) return chance(0.5) ? Expr::parameter("p") : Expr::slot(K::LocalWorkQ31, 0);
        return Expr::slot(K::BlockInput, below(2));
      default: {
        ExprKind kind;
        do kind = static_cast<ExprKind>(1 + below(24));
        while (is_local_slot(kind) || kind == K::BlockInput);
        return Expr::slot(kind, below(kSlots + 2));
      }
    }
  }

  std::vector<Statement> statements(std::size_t count, std::size_t depth) {
    std::vector<Statement> out;
    std::vector<std::string> lets;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t pick = below(12);
      if (pick == 0) {
        out.push_back(Statement::comment("note"));
      } else if (pick == 1) {
        out.push_back(Statement::decide(chance(0.5) ? "_if0" : "_if1", expr(3, lets)));
      } else if (pick == 2 && depth > 0) {
        out.push_back(Statement::branch(expr(2, lets), statements(below(3), depth - 1), statements(below(3), depth - 1)));
      } else {
        const auto kind = static_cast<StatementKind>(below(18));
        out.push_back(Statement::assign(kind, below(kSlots + 2), expr(4, lets)));
      }
    }
    return out;
  }

  void fill(MemoryAreas& m) {
    for (auto* a : {&m.state_float, &m.memory_float})
      for (float& f : *a) f = f32();
    for (auto* a : {&m.memory_logic, &m.work_logic, &m.commit_logic})
      for (auto& b : *a) b = chance(0.5);
    for (auto* a : {&m.state_q31_sat, &m.state_q31_wrap, &m.memory_q31, &m.memory_integer, &m.work_q31,
                    &m.work_integer, &m.commit_q31, &m.commit_integer})
      for (auto& i : *a) i = i32();
    for (auto* a : {&m.work_float, &m.commit_float})
      for (Value& v : *a) v = value();
  }

 private:
  std::mt19937 engine_;
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
bool same_values(const std::vector<Value>& a, const std::vector<Value>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
bool same_memory(const MemoryAreas& a, const MemoryAreas& b) {
  return same_bits(a.state_float, b.state_float) && same_bits(a.state_q31_sat, b.state_q31_sat) &&
         same_bits(a.state_q31_wrap, b.state_q31_wrap) && same_bits(a.memory_float, b.memory_float) &&
         same_bits(a.memory_logic, b.memory_logic) && same_bits(a.memory_q31, b.memory_q31) &&
         same_bits(a.memory_integer, b.memory_integer) && same_values(a.work_float, b.work_float) &&
         same_bits(a.work_logic, b.work_logic) && same_bits(a.work_q31, b.work_q31) &&
         same_bits(a.work_integer, b.work_integer) && same_values(a.commit_float, b.commit_float) &&
         same_bits(a.commit_logic, b.commit_logic) && same_bits(a.commit_q31, b.commit_q31) &&
         same_bits(a.commit_integer, b.commit_integer);
}
bool same_derivatives(const DerivativeAreas& a, const DerivativeAreas& b) {
  return same_bits(a.state_float, b.state_float) && same_bits(a.state_q31_sat, b.state_q31_sat) &&
         same_bits(a.state_q31_wrap, b.state_q31_wrap);
}

// Lines for every node, changing every few nodes, so that an operator and its operand
// are mostly on one line and sometimes not.
void give_lines(Expr& e, std::uint32_t first, std::uint32_t& counter) {
  e.set_line(first + (counter++ / 5) % 4);
  for (Expr& c : e.args()) give_lines(c, first, counter);
}
void give_lines(std::vector<Statement>& list, std::uint32_t first, std::uint32_t& counter) {
  for (Statement& s : list) {
    give_lines(s.expr(), first, counter);
    give_lines(s.then_list(), first, counter);
    give_lines(s.else_list(), first, counter);
  }
}
// The program with an origin for every statement: top-level statement i and the
// statements inside it come from block i, their nodes from lines 4i + 1 to 4i + 4.
PhaseProgram with_origins(PhaseProgram program) {
  for (std::size_t i = 0; i < program.size(); ++i) {
    std::vector<Statement> one{std::move(program[i])};
    mark_block(one, static_cast<std::uint32_t>(i));
    std::uint32_t counter = 0;
    give_lines(one, static_cast<std::uint32_t>(4 * i + 1), counter);
    program[i] = std::move(one.front());
  }
  return program;
}

// "ok", or the stop with where it happened.
std::string stop_text(const RunStatus& st) {
  if (st) return "ok";
  return st.error() + " [block " + std::to_string(st.failure().block) + " line " + std::to_string(st.failure().line) +
         "]";
}

// What differs when `program` runs on both engines from `m`: the statuses, then the
// program; empty when they agree to the bit on the status (where it stopped included:
// the program is given origins first), every area and derivative
// (and, with no override, when the program compiled to discard its work-float results
// agrees on everything else, and the program compiled to run after a commit agrees on
// areas whose commit slots hold the work slots).
std::string disagreement(const PhaseProgram& unlocated, std::optional<WorkFloatOverride> ov, const MemoryAreas& m,
                         float t, float dt) {
  const PhaseProgram program = with_origins(unlocated);
  const std::size_t n = m.state_float.size();
  MemoryAreas walked = m, fast = m;
  DerivativeAreas d1 = derivatives(n), d2 = derivatives(n);
  const RunStatus st1 = execute_program(program, walked, d1, ov, t, dt);
  auto compiled_program = CompiledProgram::compile(program, area_sizes(fast, d2), ov);
  if (!compiled_program) return "compile error: " + compiled_program.error();
  const RunStatus st2 = compiled_program->run(fast, d2, t, dt);
  const std::string s1 = stop_text(st1), s2 = stop_text(st2);
  if (s1 != s2 || !same_memory(walked, fast) || !same_derivatives(d1, d2))
    return print_statements(program) + "walker: " + s1 + "\ncompiled: " + s2;
  if (ov) return {};
  // Compiled for runs whose work-float results are thrown away: the same but for work float.
  MemoryAreas staged = m;
  DerivativeAreas d3 = derivatives(n);
  auto discarding = CompiledProgram::compile_discarding_work(program, area_sizes(staged, d3));
  if (!discarding) return "compile error: " + discarding.error();
  const RunStatus st3 = discarding->run(staged, d3, t, dt);
  const std::string s3 = stop_text(st3);
  staged.work_float = walked.work_float;
  if (s1 != s3 || !same_memory(walked, staged) || !same_derivatives(d1, d3))
    return print_statements(program) + "walker: " + s1 + "\ncompiled discarding work: " + s3;
  // Compiled for runs that start right after a commit: the same on areas just committed.
  MemoryAreas committed = m;
  committed.commit_float = committed.work_float;
  committed.commit_q31 = committed.work_q31;
  committed.commit_integer = committed.work_integer;
  MemoryAreas walked_after = committed;
  DerivativeAreas d4 = derivatives(n), d5 = derivatives(n);
  const RunStatus st4 = execute_program(program, walked_after, d4, std::nullopt, t, dt);
  auto after_commit = CompiledProgram::compile_after_commit(program, area_sizes(committed, d5));
  if (!after_commit) return "compile error: " + after_commit.error();
  const RunStatus st5 = after_commit->run(committed, d5, t, dt);
  const std::string s4 = stop_text(st4), s5 = stop_text(st5);
  if (s4 == s5 && same_memory(walked_after, committed) && same_derivatives(d4, d5)) return {};
  return print_statements(program) + "walker: " + s4 + "\ncompiled after a commit: " + s5;
}

// Runs `rounds` twice: with native stretches, and with the interpreter alone (whose
// direct paths native code otherwise takes over on this machine).
template <class Rounds>
void in_both_modes(Rounds rounds) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "native stretches" : "interpreter alone");
    CompiledProgram::use_native_code(native);
    rounds();
  }
  CompiledProgram::use_native_code(true);
}

TEST(Fuzz, BothEnginesAgreeOnRandomPrograms) {
  in_both_modes([] {
    Random rnd(20240611);
    int failures = 0;
    for (int round = 0; round < 20000; ++round) {
      const PhaseProgram program = rnd.statements(1 + rnd.below(8), 2);
      std::optional<WorkFloatOverride> ov;
      if (rnd.chance(0.2)) ov = WorkFloatOverride{rnd.below(kSlots + 1), rnd.below(kSlots + 1)};
      MemoryAreas m = memory(kSlots);
      rnd.fill(m);
      const float t = rnd.f32(), dt = rnd.f32();
      const std::string differs = disagreement(program, ov, m, t, dt);
      if (!differs.empty() && ++failures <= 3) ADD_FAILURE() << "round " << round << "\n" << differs;
    }
    EXPECT_EQ(failures, 0);
  });
}

// Programs made of the shapes that compile to fused instructions: arithmetic on float
// cells and Value slots stored into every kind of float target, (a - b) / c, slot copies
// drawn from a small set so that they repeat (with writes to either side between), runs
// of loads and copies, and branches that a run or a remembered copy must not cross.
class ShapedPrograms {
 public:
  explicit ShapedPrograms(Random& rnd) : rnd_(rnd) {}

  std::vector<Statement> statements(std::size_t count, std::size_t depth) {
    std::vector<Statement> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t pick = rnd_.below(10);
      if (pick == 0 && depth > 0) {
        out.push_back(
            Statement::branch(leaf(), statements(rnd_.below(4), depth - 1), statements(rnd_.below(4), depth - 1)));
      } else if (pick <= 4) {  // a copy of a few slots, often repeated
        static const std::pair<S, K> copies[] = {
            {S::AssignWorkFloat, K::StateFloat},    {S::AssignCommitFloat, K::WorkFloat},
            {S::AssignWorkFloat, K::FloatMemory},   {S::AssignStateFloat, K::WorkFloat},
            {S::AssignFloatMemory, K::StateFloat},  {S::AssignWorkFloat, K::WorkFloat},
            {S::AssignCommitFloat, K::CommitFloat}, {S::AssignDerivative, K::WorkFloat},
            {S::AssignCommitQ31, K::WorkQ31},       {S::AssignCommitInteger, K::WorkInteger}};
        const auto& [kind, from] = copies[rnd_.below(std::size(copies))];
        out.push_back(Statement::assign(kind, rnd_.below(3), slot(from, rnd_.below(3))));
      } else {
        static const S targets[] = {S::AssignWorkFloat,  S::AssignCommitFloat, S::AssignDerivative,
                                    S::AssignStateFloat, S::AssignFloatMemory, S::AssignWorkQ31,
                                    S::AssignWorkLogic};
        out.push_back(
            Statement::assign(targets[rnd_.below(std::size(targets))], rnd_.below(kSlots + 1), arithmetic(2)));
      }
    }
    return out;
  }

 private:
  Expr leaf() {
    static const K slots[] = {K::StateFloat,  K::FloatMemory, K::WorkFloat,
                              K::CommitFloat, K::WorkQ31,     K::LocalWorkFloat};
    if (rnd_.chance(0.3)) return c(rnd_.value());
    if (rnd_.chance(0.05)) return Expr::parameter("p");
    return slot(slots[rnd_.below(std::size(slots) - (rnd_.chance(0.9) ? 1 : 0))], rnd_.below(kSlots + 2));
  }
  Expr arithmetic(std::size_t depth) {
    static const K ops[] = {K::Add, K::Sub, K::Mul, K::Div};
    if (depth == 0 || rnd_.chance(0.2)) return leaf();
    if (rnd_.chance(0.3))
      return bin(K::Div, bin(K::Sub, arithmetic(depth - 1), arithmetic(depth - 1)), arithmetic(depth - 1));
    return bin(ops[rnd_.below(std::size(ops))], arithmetic(depth - 1), arithmetic(depth - 1));
  }

  Random& rnd_;
};

TEST(Fuzz, BothEnginesAgreeOnFusedShapes) {
  in_both_modes([] {
    Random rnd(20261214);
    ShapedPrograms shapes(rnd);
    int failures = 0;
    for (int round = 0; round < 20000; ++round) {
      const PhaseProgram program = shapes.statements(1 + rnd.below(12), 2);
      std::optional<WorkFloatOverride> ov;
      if (rnd.chance(0.1)) ov = WorkFloatOverride{rnd.below(3), rnd.below(kSlots + 1)};
      MemoryAreas m = memory(kSlots);
      rnd.fill(m);
      if (rnd.chance(0.5))  // mostly floats in the Value areas, as in a running model
        for (auto* a : {&m.work_float, &m.commit_float})
          for (Value& v : *a) v = rnd.chance(0.9) ? F(rnd.f32()) : v;
      const float t = rnd.f32(), dt = rnd.f32();
      const std::string differs = disagreement(program, ov, m, t, dt);
      if (!differs.empty() && ++failures <= 3) ADD_FAILURE() << "round " << round << "\n" << differs;
    }
    EXPECT_EQ(failures, 0);
  });
}

// Long runs of copies between evenly spaced slots, interleaved as a step's update makes
// them (a work and a commit slot from each state, say), with stray copies that break the
// spacing, repeat a target or read one: a run stores what its statements store.
TEST(Fuzz, BothEnginesAgreeOnLongRuns) {
  in_both_modes([] {
    constexpr std::size_t kArea = 96;
    static const std::pair<S, K> copies[] = {
        {S::AssignWorkFloat, K::StateFloat},   {S::AssignCommitFloat, K::StateFloat},
        {S::AssignCommitFloat, K::WorkFloat},  {S::AssignDerivative, K::StateFloat},
        {S::AssignStateFloat, K::StateFloat},  {S::AssignWorkFloat, K::FloatMemory}};
    Random rnd(20261215);
    int failures = 0;
    for (int round = 0; round < 2000; ++round) {
      struct Family {
        std::pair<S, K> copy;
        std::size_t to, to_step, from, from_step;
      };
      std::vector<Family> families(1 + rnd.below(4));
      for (Family& f : families)
        f = {copies[rnd.below(std::size(copies))], rnd.below(8), rnd.below(7), rnd.below(8), rnd.below(4)};
      PhaseProgram program;
      const std::size_t groups = 2 + rnd.below(14);
      for (std::size_t g = 0; g < groups; ++g) {
        for (const Family& f : families)
          program.push_back(Statement::assign(f.copy.first, (f.to + g * f.to_step) % kArea,
                                              slot(f.copy.second, (f.from + g * f.from_step) % kArea)));
        if (rnd.chance(0.1)) {
          const auto& [kind, from] = copies[rnd.below(std::size(copies))];
          program.push_back(Statement::assign(kind, rnd.below(kArea), slot(from, rnd.below(kArea))));
        }
      }
      MemoryAreas m = memory(kArea);
      rnd.fill(m);
      const std::string differs = disagreement(program, std::nullopt, m, rnd.f32(), rnd.f32());
      if (!differs.empty() && ++failures <= 3) ADD_FAILURE() << "round " << round << "\n" << differs;
    }
    EXPECT_EQ(failures, 0);
  });
}

// A straight stretch keeps an operation's result at hand for the next one; a copy stored
// over that result in between must be what the next one reads (work, commit and memory
// slots, each written by arithmetic, then by a copy, then read).
TEST(Fuzz, ACopyStoredOverAResultIsWhatTheNextOperationReads) {
  const Expr twice_s0 = bin(K::Mul, slot(K::StateFloat, 0), c(F(2.0f)));
  const std::vector<PhaseProgram> programs = {
      {Statement::assign(S::AssignWorkFloat, 1, bin(K::Mul, slot(K::StateFloat, 1), c(F(3.0f)))),
       Statement::assign(S::AssignWorkFloat, 0, twice_s0),
       Statement::assign(S::AssignWorkFloat, 0, slot(K::WorkFloat, 1)),
       Statement::assign(S::AssignWorkFloat, 2, bin(K::Add, slot(K::WorkFloat, 0), c(F(1.0f))))},
      {Statement::assign(S::AssignCommitFloat, 0, twice_s0),
       Statement::assign(S::AssignCommitFloat, 0, slot(K::CommitFloat, 1)),
       Statement::assign(S::AssignWorkFloat, 2, bin(K::Add, slot(K::CommitFloat, 0), c(F(1.0f))))},
      {Statement::assign(S::AssignFloatMemory, 0, twice_s0),
       Statement::assign(S::AssignFloatMemory, 0, slot(K::StateFloat, 1)),
       Statement::assign(S::AssignWorkFloat, 2, bin(K::Add, slot(K::FloatMemory, 0), c(F(1.0f))))},
  };
  for (const PhaseProgram& program : programs) {
    MemoryAreas m = memory(kSlots);
    m.state_float = {5.0f, 7.0f, 0.0f, 0.0f};
    for (Value& v : m.commit_float) v = F(11.0f);
    in_both_modes([&] { EXPECT_EQ(disagreement(program, std::nullopt, m, 0.0f, 0.001f), ""); });
  }
}

const ScriptContext& context() {
  static const ScriptContext cx = [] {
    ScriptContext c;
    c.input_names = {"a", "b", "in"};
    c.output_names = {"y", "flag"};
    c.output_types = {SignalType::Float, SignalType::Logic};
    c.parameter_names = {"gain", "n"};
    return c;
  }();
  return cx;
}

// Feeds a text to every front-end entry point; parsed trees are evaluated on both
// engines, which must agree.
void feed(const std::string& text) {
  (void)lex(text);
  if (auto e = parse_expression(text, context())) {
    MemoryAreas m = memory(kSlots);
    EXPECT_EQ(walk(*e, m), compiled(*e, m)) << text;
    (void)print_expr(*e);
  }
  if (auto script = parse_script(text, context())) {
    (void)print_script(*script);
    if (auto flat = desugar_if_blocks(std::move(*script), context(), "update_output")) (void)print_script(*flat);
  }
  (void)split_braced_block(text);
}

TEST(Fuzz, RandomTextGetsAResultOrAnErrorText) {
  static const char* fragments[] = {
      "x1", "q", "*q", "/q", "(", ")", "{", "}", "[", "]", ";", "if ", "else ", "let ", " in ", "=", "==", "+", "-",
      "+^", "-%", "0x", "0x1F", "1.5", "2", "e", ".", ",", "a", "b", "y", "out", "min(", "clamp(", "sin(", "!", "~",
      "&&", "||", "^^", "<<", ">", " ", "\n", "é", "\xC3", "\xff", "@", "t", "dt", "true", "n", "gain", "qs_w2",
      "l[1]", "in2", "_if0", "1e40", "-2147483648"};
  Random rnd(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t n = rnd.below(24);
    for (std::size_t i = 0; i < n; ++i) {
      if (rnd.chance(0.1)) text += static_cast<char>(rnd.bits());
      else text += fragments[rnd.below(std::size(fragments))];
    }
    feed(text);
  }
}

TEST(Fuzz, MutatedBlockCodeGetsAResultOrAnErrorText) {
  static const char* seeds[] = {
      "x = if reset { 0.0 } else if clk && !l { let next_x = x + 1.0 in if next_x > 255.0 { 0.0 } else { next_x } } "
      "else { x }; l = clk;",
      "if trigger && !l2 { l1 = true; x = 0.0; } else { l1 = if l1 && x >= 1.0 { false } else { l1 }; x = if l1 { x "
      "+ dt } else { 0.0 }; }; l2 = trigger;",
      "if s >= 1.0 { ds = if in > 0.0 { 0.0 } else { in }; y = 1.0 } else { ds = in; y = s };",
      "y = clamp(a *q b +^ qs_s -% q[2], 0x7FFFFFFF, -2147483648) / q31(gain) << n;",
  };
  Random rnd(11);
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[rnd.below(std::size(seeds))];
    for (std::size_t edits = 1 + rnd.below(4); edits > 0; --edits) {
      const std::size_t at = rnd.below(text.size() + 1);
      switch (rnd.below(3)) {
        case 0: text.insert(at, 1, "{}();=[]!-"[rnd.below(10)]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + rnd.below(3));
          break;
        default: text.insert(at, text.substr(rnd.below(text.size()), rnd.below(12)));
      }
    }
    feed(text);
  }
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Fuzz, DeepInputGetsAnErrorText) {
  constexpr std::size_t kDeep = 4096;  // far beyond every limit
  const std::string expressions[] = {
      repeat("(", kDeep) + "1" + repeat(")", kDeep),
      repeat("-", kDeep) + "a",
      repeat("!~", kDeep) + "a",
      "a" + repeat(" + a", kDeep),
      "a" + repeat(" * a < a", kDeep),
      repeat("min(a, ", kDeep) + "a" + repeat(")", kDeep),
      repeat("x[", kDeep) + "1" + repeat("]", kDeep),
      repeat("if a { 1 } else ", kDeep) + "{ 2 }",
      repeat("if a { ", kDeep) + "1" + repeat(" } else { 2 }", kDeep),
      repeat("let k = 1 in ", kDeep) + "k",
      repeat("(", kDeep),
  };
  for (const std::string& text : expressions) {
    auto e = parse_expression(text, context());
    ASSERT_FALSE(e.ok()) << text.substr(0, 40);
    EXPECT_NE(e.error().find("nested too deeply"), std::string::npos) << text.substr(0, 40) << ": " << e.error();
    feed(text);
  }
  const std::string deep_scripts[] = {
      repeat("if a { ", kDeep) + "x1 = 1" + repeat(" }", kDeep),
      repeat("if a { x1 = 1 } else ", kDeep) + "{ x1 = 2 }",
      "x1 = " + repeat("(", kDeep) + "1" + repeat(")", kDeep),
  };
  for (const std::string& text : deep_scripts) {
    auto s = parse_script(text, context());
    ASSERT_FALSE(s.ok()) << text.substr(0, 40);
    EXPECT_NE(s.error().find("nested too deeply"), std::string::npos) << text.substr(0, 40);
    feed(text);
  }
  // Unbalanced braces: whatever the outcome, an answer.
  for (const std::string& text : {repeat("{", kDeep) + "x1 = 1", repeat("}", kDeep) + "; x1 = 1", repeat(";", kDeep),
                                  repeat("if a {", kDeep)})
    feed(text);
}

// The deepest if-blocks that the parser accepts desugar into trees that every walker
// still takes.
TEST(Fuzz, DeepestAcceptedScriptsRunOnBothEngines) {
  const std::string code =
      repeat("if x1 < 1000.0 { x1 = x1 + 1.0; ", 255) + "x2 = x1" + repeat(" }", 255);
  auto s = parse_script(code, context());
  ASSERT_TRUE(s.ok()) << s.error();
  auto flat = desugar_if_blocks(std::move(*s), context(), "update_output");
  ASSERT_TRUE(flat.ok()) << flat.error();
  std::vector<Statement> entries;
  std::vector<Decision> decisions;
  for (const ScriptStatement& st : *flat) {
    if (st.kind() == ScriptStatement::Kind::Decide) decisions.push_back({st.name(), st.expr()});
    else entries.push_back(Statement::assign(S::AssignFloatMemory, *parse_slot_name(st.target(), "x"), st.expr()));
  }
  const std::vector<Statement> program = place_decisions(std::move(entries), decisions);
  MemoryAreas walked = memory(2), fast = memory(2);
  DerivativeAreas d1, d2;
  ASSERT_TRUE(execute_program(program, walked, d1, std::nullopt, 0, 0).ok());
  auto p = CompiledProgram::compile(program, area_sizes(fast, d2));
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_TRUE(p->run(fast, d2, 0, 0).ok());
  EXPECT_EQ(walked.memory_float, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(fast.memory_float, walked.memory_float);
}

}  // namespace
}  // namespace qv
