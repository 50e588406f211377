// The instruction set of compiled programs, shared by the compiler and the
// interpreter loop. Internal to the block language.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "lang/compiled_program.h"

namespace qv {

// The instruction set, in one list so that the enum and the dispatch table agree.
//   End; Fail (message); Move (dst ← a); Jump (to dst); JumpIfFalse (to dst unless truth(a)).
//   Loads dst ← a from a float, logic, Q31 or integer slot (the work-float and commit-float
//   areas hold Values and are read in place). Stores dst ← a, converted for the area:
//   StoreFloatValue (work float: Float(to_float)), StoreValue (commit float: unchanged),
//   StoreF32, StoreLogic, StoreQ31, StoreInteger.
//   CopyF32 copies an f32 cell (or the payload of a Value known to be a Float) into an f32 cell.
//   Runs: LoadF32Run, StoreValueRun and CopyF32Run do a LoadF32, a StoreValue or a CopyF32
//   for each (dst, src) pair of a table (a: its first pair; number: how many), in order.
//   Operators dst ← a op b (Clamp: a, b, c), each with a direct path for the common kinds of
//   operands; Order holds Lt, Lte, Gte or Gt in `kind`; Generic1 and Generic2 apply any other
//   operator (in `kind`) through the shared rules.
//   Add, Sub, Mul, Div and SubDiv (dst ← (a - b) / c, c an f32 cell) come in twelve forms:
//   a and b each read as a Value or ("F") from an f32 cell, with the result stored as a
//   Value, as the Float a work-float store makes ("ToWork"), or into an f32 cell ("ToF32").
//   In the order of QV_FLOAT_VARIANTS: the form's index is 2·(a is a cell) + (b is a cell)
//   + 4·store.
//   Q31 operators also come in a form that reads raw 32-bit operands (a Q31 or integer slot,
//   or the payload of a Value of known kind Q31 or Integer, whose conversion to Q31 is the
//   raw value) and writes a Value ("Raw") or a raw Q31 or integer slot ("RawToCell").
//   ToFloatQ31/ToFloatInteger read a raw operand of that kind; ToQ31ToCell writes a raw slot.
#define QV_Q31_VARIANTS(X, name) X(name) X(name##Raw) X(name##RawToCell)
#define QV_FLOAT_FORMS(X, name) X(name) X(name##VF) X(name##FV) X(name##FF)
#define QV_FLOAT_VARIANTS(X, name) \
  QV_FLOAT_FORMS(X, name) QV_FLOAT_FORMS(X, name##ToWork) QV_FLOAT_FORMS(X, name##ToF32)
#define QV_COMPILED_OPS(X)                                                                       \
  X(End) X(Fail) X(Move) X(Jump) X(JumpIfFalse)                                                  \
  X(LoadF32) X(LoadLogic) X(LoadQ31) X(LoadInteger)                                              \
  X(StoreFloatValue) X(StoreValue) X(StoreF32) X(StoreLogic) X(StoreQ31) X(StoreInteger)         \
  X(LoadF32Run) X(StoreValueRun) X(CopyF32Run) X(CopyF32)                                        \
  QV_FLOAT_VARIANTS(X, Add) QV_FLOAT_VARIANTS(X, Sub) QV_FLOAT_VARIANTS(X, Mul)                  \
  QV_FLOAT_VARIANTS(X, Div) QV_FLOAT_VARIANTS(X, SubDiv)                                         \
  X(Mod) X(Min) X(Max) X(Clamp)                                                                  \
  QV_Q31_VARIANTS(X, AddSat) QV_Q31_VARIANTS(X, AddWrap) QV_Q31_VARIANTS(X, SubSat)              \
  QV_Q31_VARIANTS(X, SubWrap) QV_Q31_VARIANTS(X, MulQ31) QV_Q31_VARIANTS(X, DivQ31)              \
  X(ToFloat) X(ToFloatQ31) X(ToFloatInteger) X(ToQ31) X(ToQ31ToCell)                             \
  X(Neg) X(Not) X(And) X(Or) X(Xor) X(Eq) X(Neq) X(Order) X(Generic1) X(Generic2)

enum class CompiledProgram::Op : std::uint8_t {
#define QV_OP_ENUMERATOR(name) name,
  QV_COMPILED_OPS(QV_OP_ENUMERATOR)
#undef QV_OP_ENUMERATOR
};

enum class CompiledProgram::Space : std::uint8_t {
  None,
  Code,
  Register,
  WorkFloat,
  CommitFloat,
  StateFloat,
  MemoryFloat,
  DerivativeFloat,
  MemoryLogic,
  WorkLogic,
  CommitLogic,
  StateQ31Sat,
  StateQ31Wrap,
  MemoryQ31,
  MemoryInteger,
  WorkQ31,
  WorkInteger,
  CommitQ31,
  CommitInteger,
  DerivativeQ31Sat,
  DerivativeQ31Wrap,
  Runs,
  Count,
};
static_assert(static_cast<std::size_t>(CompiledProgram::Space::Count) == CompiledProgram::kSpaceCount);

// The areas of plain f32 cells (the others hold Values, or raw 32-bit slots).
inline bool is_f32_cell(CompiledProgram::Space s) {
  using Space = CompiledProgram::Space;
  return s == Space::StateFloat || s == Space::MemoryFloat || s == Space::DerivativeFloat;
}

// Which instructions a jump lands on (one more entry for the end): straight stretches,
// fused or native, must not run through them.
inline std::vector<bool> jump_targets(const std::vector<CompiledProgram::Instruction>& code,
                                      const std::vector<std::array<CompiledProgram::Operand, 4>>& operands) {
  std::vector<bool> target(code.size() + 1, false);
  for (std::size_t i = 0; i < code.size(); ++i)
    if (code[i].op == CompiledProgram::Op::Jump || code[i].op == CompiledProgram::Op::JumpIfFalse)
      target[operands[i][0].index] = true;
  return target;
}

// The forms of Add, Sub, Mul, Div and SubDiv (see QV_FLOAT_VARIANTS): how the result is
// stored, and whether a and b are read from f32 cells.
enum class FloatStore : std::uint8_t { Value, WorkFloat, Cell };
struct FloatForm {
  CompiledProgram::Op base;
  bool a_cell, b_cell;
  FloatStore store;
};
inline CompiledProgram::Op float_variant(const FloatForm& f) {
  return static_cast<CompiledProgram::Op>(static_cast<int>(f.base) + (f.a_cell ? 2 : 0) + (f.b_cell ? 1 : 0) +
                                          4 * static_cast<int>(f.store));
}
// The form of an arithmetic instruction; nothing for any other.
inline std::optional<FloatForm> float_form(CompiledProgram::Op op) {
  using Op = CompiledProgram::Op;
  for (Op base : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::SubDiv}) {
    const int i = static_cast<int>(op) - static_cast<int>(base);
    if (i >= 0 && i < 12) return FloatForm{base, (i & 2) != 0, (i & 1) != 0, static_cast<FloatStore>(i / 4)};
  }
  return std::nullopt;
}

}  // namespace qv
