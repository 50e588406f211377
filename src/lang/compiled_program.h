// CompiledProgram: a phase program turned into a flat instruction list, so that a
// simulation step does no name lookups, no slot range checks and no tree walking.
//
// Compiling resolves everything that cannot change between steps: each Var to a
// register (t, dt, a decided name, or the value of the enclosing `let`; an unbound
// name to the constant Float(0.0)), each constant to a preloaded register, each slot
// to a place checked against the area sizes (a read beyond an area is the constant
// Float(0.0), a write beyond it is dropped after evaluating the value), and the
// work-float override to the statement it replaces. An assignment that would store a
// state, memory or commit slot back into itself unchanged compiles to nothing.
// Operators read the work-float and commit-float areas in place, and an operator that
// always yields a Float writes a work-float or commit-float target directly. The four
// arithmetic operators also read state and memory floats in place and store into any
// float target themselves (converting as the store would), and `(a - b) / c`, the
// first-order lag, is one instruction when c is a Float constant or a float cell. What
// remains at run time is the dynamic typing of values: every operator checks its
// operands' kinds, takes the direct path for the common kinds and otherwise applies the
// shared rules of operators.h, so results and messages are those of the tree-walking
// evaluator.
//
// Fewer instructions for the same stores: within a straight run of statements, a slot
// copy that repeats one still in force (neither slot written since) compiles to
// nothing, a read of a work-float slot that holds such a copy of a state or memory
// float reads that cell, a derivative that copies a state or memory float waits to be
// stored with the copies after it (until something it depends on is written, or an
// instruction may fail or jump), and consecutive loads of float cells into Value places,
// Value copies or float cell copies become one instruction that walks a table of pairs
// in order.
//
// Operands are addresses. They are bound to the areas of the first run and bound
// again whenever a run is given areas at other addresses (a copy of the memory,
// say); the sizes must stay those the program was compiled for.
//
// A `Local…` kind or a Parameter compiles into an instruction that fails with the
// evaluator's message when (and only when) it is reached.
//
// Each instruction keeps its origin, the block of its statement and the line of the node
// it computes, through every rewrite of the list, so that a run that stops tells where as
// the evaluator does. Only the stop reads the origins.
//
// On x86-64, stretches of float arithmetic, float loads and copies and their runs also
// run as native code made when the program first runs: the interpreter's direct paths,
// with the same SSE operations, and no dispatch between instructions. An instruction
// whose direct path does not apply leaves its stretch and is run by the interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lang/memory.h"
#include "lang/statement.h"

namespace qv {

class CompiledProgram {
 public:
  // Fails only on a tree deeper than kMaxTreeDepth.
  static Result<CompiledProgram> compile(const PhaseProgram& program, const AreaSizes& sizes,
                                         std::optional<WorkFloatOverride> override_slot = std::nullopt);
  // The same for runs whose work-float results are thrown away (the stages of a step):
  // a work-float store that the program never reads back, and whose value cannot fail,
  // is left out. Everything else the program writes, and its errors, are as compile's.
  static Result<CompiledProgram> compile_discarding_work(const PhaseProgram& program, const AreaSizes& sizes);
  // The same for runs that start right after the work areas were committed, each commit
  // float, Q31 and integer slot holding the work slot of its index: a copy of a work slot
  // into the commit slot of its index, with neither written since the start, is left out.
  static Result<CompiledProgram> compile_after_commit(const PhaseProgram& program, const AreaSizes& sizes);

  // One run of the program with phase time t and step dt. The areas must have the
  // sizes the program was compiled for. Stops at the first strict type error, with the
  // evaluator's stop.
  RunStatus run(MemoryAreas& areas, DerivativeAreas& derivatives, float t, float dt);

  // Whether programs that run for the first time from now on run their stretches of
  // common instructions as native code where the machine allows (x86-64); on by default.
  // Tests switch it off to check the interpreter alone.
  static void use_native_code(bool on);

  const AreaSizes& sizes() const { return sizes_; }
  std::size_t instruction_count() const { return code_.size(); }

  // Where an operand lives: a register, a slot of one of the eighteen areas, an
  // instruction (jump target), a run's first pair, or nowhere.
  enum class Space : std::uint8_t;
  inline static constexpr std::size_t kSpaceCount = 22;
  struct Operand {
    Space space{};
    std::uint32_t index = 0;
    bool payload = false;  // the payload of the Value there, read as a 32-bit cell
  };
  enum class Op : std::uint8_t;
  struct Instruction {
    const void* handler = nullptr;  // the code that runs it, once threaded
    void* dst = nullptr;
    const void* a = nullptr;
    const void* b = nullptr;
    const void* c = nullptr;
    std::uint32_t number = 0;  // Fail: index into messages_; a run: its number of pairs
    Op op{};
    std::uint8_t kind = 0;  // Order, Generic1, Generic2: the ExprKind
  };

 private:
  friend class ProgramCompiler;
  void bind(MemoryAreas& areas, DerivativeAreas& derivatives);

  AreaSizes sizes_;
  std::vector<Instruction> code_;
  std::vector<std::array<Operand, 4>> operands_;  // dst, a, b, c of each instruction
  std::vector<Value> registers_;                  // constants first, then variables, then temporaries
  std::vector<std::uint32_t> unbound_at_start_;   // variables that start each run as Float(0.0)
  struct RunPair {
    void* dst = nullptr;
    const void* src = nullptr;
  };
  std::vector<std::array<Operand, 2>> run_operands_;  // dst, src of every pair of every run
  std::vector<RunPair> run_pairs_;                    // the same, bound
  std::uint32_t t_register_ = 0;
  std::uint32_t dt_register_ = 0;
  std::vector<std::string> messages_;  // of the failing instructions
  struct Origin {
    std::uint32_t block = kNoBlock;
    std::uint32_t line = 0;
  };
  std::vector<Origin> origins_;  // per instruction
  std::array<std::byte*, kSpaceCount> bound_bases_{};
  bool threaded_ = false;

  // The native stretches (compiled_program_native.cpp), made when the program is first
  // threaded. They address the areas through bound_bases_, so copies share them.
  struct NativeCode {
    using Entry = std::uint32_t (*)(std::byte* const* bases);
    static constexpr std::uint32_t kBailed = 0x8000'0000u;  // set in an index to run again
    std::vector<Entry> entries;  // per instruction: the stretch that starts there, or null
    void* memory = nullptr;
    std::size_t size = 0;
    NativeCode() = default;
    NativeCode(const NativeCode&) = delete;
    NativeCode& operator=(const NativeCode&) = delete;
    ~NativeCode();
    static std::shared_ptr<const NativeCode> generate(const CompiledProgram& p);
  };
  std::shared_ptr<const NativeCode> native_;
};

}  // namespace qv
