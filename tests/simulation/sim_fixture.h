// A tiny simulation for the phase-compiler tests: blocks laid out in the given
// order as the simulation build lays them out, wires resolved to input references,
// the five phase programs, and a fixed-step Euler loop run by the evaluator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/evaluator.h"
#include "simulation/generic_block.h"
#include "simulation/phase_compiler.h"

namespace qv::test {

// Builds a small block simulation from blocks and wires and runs it step by step, with the memory
// areas and derivatives open to the test. lay_out gives each block its places in the shared areas
// and turns wires into input references, compile_all makes the phase programs from those layouts,
// and TinySimulation owns the results and sizes the areas to fit. A test constructs
// TinySimulation, calls prepare() once and then step() as often as needed. Blocks are known by
// their position in the vector, which is also the evaluation order, so moving a block changes both
// its slots and how its wires are read.
struct Wire {
  // Block numbers are positions in the block vector, not ids, and port numbers count from zero
  // across all signal types: with outputs Float, Logic, Float, from_output 2 is the second Float.
  std::size_t from_block;
  std::size_t from_output;
  std::size_t to_block;
  std::size_t to_input;
};

// A generic block from code sections; the test stops on a construction failure.
inline std::unique_ptr<SimBlock> code_block(std::string type, std::vector<std::string> inputs,
                                            std::vector<SignalType> input_types, std::vector<std::string> outputs,
                                            std::vector<SignalType> output_types, CodeSections code,
                                            ParameterValues parameters = {}, bool feedthrough = true) {
  auto b = GenericBlock::create(std::move(type), std::move(inputs), std::move(input_types), std::move(outputs),
                                std::move(output_types), std::move(parameters), code, feedthrough);
  EXPECT_TRUE(b.ok()) << b.error();
  if (!b) return nullptr;
  return std::make_unique<GenericBlock>(std::move(*b));
}

// Bases from running totals in block order; a block's work slots follow its output
// order within each class. A wired input reads the current step (work) when its
// source comes earlier or has no direct feedthrough, else the committed value.
inline std::vector<BlockLayout> lay_out(const std::vector<std::unique_ptr<SimBlock>>& blocks,
                                        const std::vector<Wire>& wires) {
  std::vector<BlockLayout> layouts;
  // Only the base fields of this record are used, as the next free place in each area.
  BlockLayout totals;
  // Holds type and absolute slot by block and output. It must be complete before the wires are
  // resolved, since a feedback wire may start at a later block.
  std::vector<std::vector<std::pair<SignalType, std::size_t>>> output_slots;
  for (const auto& b : blocks) {
    BlockLayout l;
    l.float_state_base = totals.float_state_base;
    l.float_state_count = b->num_float_states();
    l.q31_sat_state_base = totals.q31_sat_state_base;
    l.q31_sat_state_count = b->num_q31_sat_states();
    l.q31_wrap_state_base = totals.q31_wrap_state_base;
    l.q31_wrap_state_count = b->num_q31_wrap_states();
    l.float_memory_base = totals.float_memory_base;
    l.float_memory_count = b->float_memory_count();
    l.logic_memory_base = totals.logic_memory_base;
    l.logic_memory_count = b->logic_memory_count();
    l.q31_memory_base = totals.q31_memory_base;
    l.q31_memory_count = b->q31_memory_count();
    l.integer_memory_base = totals.integer_memory_base;
    l.integer_memory_count = b->integer_memory_count();
    l.float_work_base = totals.float_work_base;
    l.logic_work_base = totals.logic_work_base;
    l.q31_work_base = totals.q31_work_base;
    l.integer_work_base = totals.integer_work_base;
    output_slots.emplace_back();
    for (std::size_t k = 0; k < b->num_outputs(); ++k) {
      const SignalType t = b->output_signal_type(k);
      std::size_t slot = 0;
      switch (t) {
        // The count before the increment is the output's rank in its class. With a float base of
        // 4, outputs Float, Logic, Float get float slots 4 and 5, and the logic output takes the
        // first slot at its own base.
        case SignalType::Integer: slot = l.integer_work_base + l.integer_work_count++; break;
        case SignalType::Logic: slot = l.logic_work_base + l.logic_work_count++; break;
        case SignalType::Q31: slot = l.q31_work_base + l.q31_work_count++; break;
        default: slot = l.float_work_base + l.float_work_count++;
      }
      output_slots.back().emplace_back(t, slot);
    }
    l.input_count = b->num_inputs();
    // Every input starts as its default constant, so one that no wire reaches keeps that value.
    for (std::size_t i = 0; i < b->num_inputs(); ++i) l.inputs.push_back(InputRef::constant(b->input_default(i)));
    // The totals move on only here, because the work counts are not final until the output loop
    // has ended.
    totals.float_state_base += l.float_state_count;
    totals.q31_sat_state_base += l.q31_sat_state_count;
    totals.q31_wrap_state_base += l.q31_wrap_state_count;
    totals.float_memory_base += l.float_memory_count;
    totals.logic_memory_base += l.logic_memory_count;
    totals.q31_memory_base += l.q31_memory_count;
    totals.integer_memory_base += l.integer_memory_count;
    totals.float_work_base += l.float_work_count;
    totals.logic_work_base += l.logic_work_count;
    totals.q31_work_base += l.q31_work_count;
    totals.integer_work_base += l.integer_work_count;
    layouts.push_back(std::move(l));
  }
  for (const Wire& w : wires) {
    const auto [type, slot] = output_slots.at(w.from_block).at(w.from_output);
    // A wire from block 0 to block 1 reads the work slot. One from block 2 back to block 1, or
    // from a block to itself, reads the committed slot unless the source lacks direct feedthrough.
    const bool current = w.from_block < w.to_block || !blocks[w.from_block]->has_direct_feedthrough();
    using R = InputRef::Kind;
    R kind;
    switch (type) {
      case SignalType::Integer: kind = current ? R::WorkInteger : R::CommitInteger; break;
      case SignalType::Logic: kind = current ? R::WorkLogic : R::CommitLogic; break;
      case SignalType::Q31: kind = current ? R::WorkQ31 : R::CommitQ31; break;
      default: kind = current ? R::WorkFloat : R::CommitFloat;
    }
    // A second wire to the same input replaces the first; an input number out of range throws.
    layouts.at(w.to_block).inputs.at(w.to_input) = InputRef::slot_ref(kind, slot);
  }
  return layouts;
}

struct Programs {
  PhaseProgram evaluate, initialization, pre_step, update_output, post_step;
};

inline Programs compile_all(const std::vector<std::unique_ptr<SimBlock>>& blocks,
                            const std::vector<BlockLayout>& layouts) {
  // The identity order keeps evaluation in line with lay_out, which takes a lower position to mean
  // an earlier block.
  std::vector<std::size_t> order(blocks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // These fill Programs by position. All its fields have one type, so a changed order on either
  // side would still compile and run the wrong phase.
  return {compile_evaluation_phase(blocks, layouts, order), compile_initialization_phase(blocks, layouts),
          compile_pre_step_phase(blocks, layouts), compile_update_phase(blocks, layouts, order),
          compile_post_step_phase(blocks, layouts)};
}

// Runs the programs as the engine does: prepare (evaluate, initialization,
// evaluate, commit everything), then fixed Euler steps.
class TinySimulation {
 public:
  // Each initializer reads members set before it, and C++ initializes in declaration order, so
  // blocks_, layouts_ and programs_ must stay declared in that sequence.
  TinySimulation(std::vector<std::unique_ptr<SimBlock>> blocks, const std::vector<Wire>& wires, float dt)
      : blocks_(std::move(blocks)), layouts_(lay_out(blocks_, wires)), programs_(compile_all(blocks_, layouts_)),
        dt_(dt) {
    // One size per area, the furthest end any block reaches: float state counts 2 and 3 give bases
    // 0 and 2, ends 2 and 5, so size 5. Without blocks every area is empty.
    std::size_t sizes[11] = {};
    for (const BlockLayout& l : layouts_) {
      sizes[0] = std::max(sizes[0], l.float_state_base + l.float_state_count);
      sizes[1] = std::max(sizes[1], l.q31_sat_state_base + l.q31_sat_state_count);
      sizes[2] = std::max(sizes[2], l.q31_wrap_state_base + l.q31_wrap_state_count);
      sizes[3] = std::max(sizes[3], l.float_memory_base + l.float_memory_count);
      sizes[4] = std::max(sizes[4], l.logic_memory_base + l.logic_memory_count);
      sizes[5] = std::max(sizes[5], l.q31_memory_base + l.q31_memory_count);
      sizes[6] = std::max(sizes[6], l.integer_memory_base + l.integer_memory_count);
      sizes[7] = std::max(sizes[7], l.float_work_base + l.float_work_count);
      sizes[8] = std::max(sizes[8], l.logic_work_base + l.logic_work_count);
      sizes[9] = std::max(sizes[9], l.q31_work_base + l.q31_work_count);
      sizes[10] = std::max(sizes[10], l.integer_work_base + l.integer_work_count);
    }
    // States and memories start at zero; the blocks' initial values are not read here.
    m_.state_float.assign(sizes[0], 0);
    m_.state_q31_sat.assign(sizes[1], 0);
    m_.state_q31_wrap.assign(sizes[2], 0);
    m_.memory_float.assign(sizes[3], 0);
    m_.memory_logic.assign(sizes[4], 0);
    m_.memory_q31.assign(sizes[5], 0);
    m_.memory_integer.assign(sizes[6], 0);
    // Work and commit areas share a size because an input reference uses the same slot number in
    // either.
    m_.work_float.assign(sizes[7], Value());
    m_.commit_float.assign(sizes[7], Value());
    m_.work_logic.assign(sizes[8], 0);
    m_.commit_logic.assign(sizes[8], 0);
    m_.work_q31.assign(sizes[9], 0);
    m_.commit_q31.assign(sizes[9], 0);
    m_.work_integer.assign(sizes[10], 0);
    m_.commit_integer.assign(sizes[10], 0);
    d_.state_float.assign(sizes[0], 0);
    d_.state_q31_sat.assign(sizes[1], 0);
    d_.state_q31_wrap.assign(sizes[2], 0);
  }

  // The first evaluation gives the initialization code current outputs to work with; the second
  // recomputes them from what that code set. The constructor does not call this.
  void prepare() {
    run(programs_.evaluate, d_);
    run(programs_.initialization, scratch());
    run(programs_.evaluate, d_);
    // Feedback inputs read committed values, so without these copies the first step would see the
    // constructor's contents there.
    m_.commit_float = m_.work_float;
    m_.commit_logic = m_.work_logic;
    m_.commit_q31 = m_.work_q31;
    m_.commit_integer = m_.work_integer;
  }

  // Unlike prepare(), this copies no work area to its commit area itself; between steps that is
  // left to the programs.
  void step() {
    run(programs_.pre_step, scratch());
    run(programs_.evaluate, d_);
    // Explicit Euler on the float states only: state 1.0 with derivative 2.0 and dt 0.1 becomes
    // 1.2. Derivatives of Q31 states are left in d_ for the test to read.
    for (std::size_t i = 0; i < m_.state_float.size(); ++i) m_.state_float[i] += dt_ * d_.state_float[i];
    // Time moves between the phases: pre_step and evaluate run at t, update_output and post_step
    // at t + dt.
    t_ += dt_;
    run(programs_.update_output, scratch());
    run(programs_.post_step, scratch());
  }

  const Programs& programs() const { return programs_; }
  const std::vector<BlockLayout>& layouts() const { return layouts_; }
  MemoryAreas& memory() { return m_; }
  // Still holds what the last evaluation wrote, since the other phases are given the scratch
  // areas.
  const DerivativeAreas& derivatives() const { return d_; }
  // Output k of block b, from its work slot.
  Value output(std::size_t b, std::size_t k) const {
    const BlockLayout& l = layouts_.at(b);
    // Counts the earlier outputs of each class to find the rank lay_out gave output k. For Float,
    // Logic, Float and k = 2, one Float comes before, so the slot is float_work_base + 1.
    std::size_t ranks[4] = {0, 0, 0, 0};
    for (std::size_t j = 0; j < k; ++j) ++ranks[class_index(blocks_[b]->output_signal_type(j))];
    const std::size_t r = ranks[class_index(blocks_[b]->output_signal_type(k))];
    switch (blocks_[b]->output_signal_type(k)) {
      case SignalType::Integer: return Value::integer_value(m_.work_integer.at(l.integer_work_base + r));
      case SignalType::Logic: return Value::bool_value(m_.work_logic.at(l.logic_work_base + r) != 0);
      case SignalType::Q31: return Value::q31_value(m_.work_q31.at(l.q31_work_base + r));
      default: return m_.work_float.at(l.float_work_base + r);
    }
  }

 private:
  // The numbers only index ranks, so they need to be distinct and below 4. The default must group
  // the same types as the default in lay_out.
  static std::size_t class_index(SignalType t) {
    switch (t) {
      case SignalType::Integer: return 0;
      case SignalType::Logic: return 2;
      case SignalType::Q31: return 3;
      default: return 1;
    }
  }
  // Zero-filled derivative areas for the phases whose derivatives are discarded.
  DerivativeAreas& scratch() {
    // Cleared on every call, so nothing one phase writes here reaches the next.
    scratch_.state_float.assign(d_.state_float.size(), 0);
    scratch_.state_q31_sat.assign(d_.state_q31_sat.size(), 0);
    scratch_.state_q31_wrap.assign(d_.state_q31_wrap.size(), 0);
    return scratch_;
  }
  void run(const PhaseProgram& p, DerivativeAreas& d) {
    // A failed program is recorded with its message, but the remaining phases still run.
    const RunStatus st = execute_program(p, m_, d, std::nullopt, t_, dt_);
    EXPECT_TRUE(st.ok()) << st.error();
  }

  std::vector<std::unique_ptr<SimBlock>> blocks_;
  std::vector<BlockLayout> layouts_;
  Programs programs_;
  MemoryAreas m_;
  DerivativeAreas d_, scratch_;
  float dt_;
  float t_ = 0;
};

}  // namespace qv::test
