// The register blocks: RegisterRead, RegisterWrite, RegisterRMW and RegisterPollBit.
// Each mirrors its memory-mapped register in integer memory n0 (RMW also in n1): the
// register file loads the bound slots before every evaluation and, for the blocks
// that write, stores them back after the update-output phase. Inside the simulation
// a register is a plain 32-bit word.
//
//   RegisterRead     result = trigger ? n0 : n1; done = trigger. n1 latches n0 on a
//                    trigger, so result keeps the last value read.
//   RegisterWrite    done = trigger; n0 := trigger ? value : n0.
//   RegisterRMW      result = n1 (the register before this step's change);
//                    done = trigger; n0, n1 := trigger ? nv : unchanged, nv by the
//                    operation: n0 & v, n0 | v, n0 ^ v, v, n0 & ~v.
//   RegisterPollBit  a trigger while idle latches the register into result and starts
//                    polling (n3 = 1, n2 = 0); each later step checks
//                    (n0 & mask) == expected, counting misses in n2; a match (done) or
//                    n2 reaching timeout_cycles (timeout; never when 0) ends polling
//                    and latches the register again. Triggers while polling are
//                    ignored. The update decides start and completion from the
//                    memories as the step found them.
#pragma once

#include <cstdint>

#include "simulation/native_block.h"

namespace qv {

enum class RmwOperation : std::uint8_t { And = 0, Or = 1, Xor = 2, Set = 3, Clear = 4 };

// The register a block mirrors.
struct RegisterAccess {
  std::uint32_t address = 0;  // byte address
  std::uint32_t width = 32;   // access width in bits: 8, 16 or 32
};

// What RegisterPollBit waits for.
struct RegisterPoll {
  RegisterAccess access;
  std::uint32_t mask = 0xFFFFFFFF;
  std::uint32_t expected = 1;
  std::uint32_t timeout_cycles = 0;  // 0: never times out
};

class RegisterReadBlock final : public NativeBlock {
 public:
  explicit RegisterReadBlock(RegisterAccess r) : access(r) {}
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override;
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const override;
  std::vector<RegisterBinding> register_bindings() const override { return {{0, access.address, access.width}}; }

  RegisterAccess access;

 protected:
  const NativeShape& shape() const override;
};

class RegisterWriteBlock final : public NativeBlock {
 public:
  explicit RegisterWriteBlock(RegisterAccess r) : access(r) {}
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override;
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const override;
  std::vector<RegisterBinding> register_bindings() const override { return {{0, access.address, access.width}}; }
  bool writes_registers() const override { return true; }

  RegisterAccess access;

 protected:
  const NativeShape& shape() const override;
};

class RegisterRMWBlock final : public NativeBlock {
 public:
  RegisterRMWBlock(RegisterAccess r, RmwOperation op) : access(r), operation(op) {}
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override;
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const override;
  std::vector<RegisterBinding> register_bindings() const override {
    return {{0, access.address, access.width}, {1, access.address, access.width}};
  }
  bool writes_registers() const override { return true; }

  RegisterAccess access;
  RmwOperation operation;

 protected:
  const NativeShape& shape() const override;
};

class RegisterPollBitBlock final : public NativeBlock {
 public:
  explicit RegisterPollBitBlock(RegisterPoll p) : poll(p) {}
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override;
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const override;
  std::vector<RegisterBinding> register_bindings() const override {
    return {{0, poll.access.address, poll.access.width}};
  }

  RegisterPoll poll;

 protected:
  const NativeShape& shape() const override;
};

}  // namespace qv
