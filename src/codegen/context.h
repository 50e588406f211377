// CodegenContext: everything the emitters need for one code export, gathered from a
// built Simulation: its register bindings, its bus and flash traffic, the origin of
// every flat block and the per-block names.
//
// One export runs on one thread:
//   1. build the Simulation from the flattened project;
//   2. CodegenContext::create with the simulation and two option flags;
//   3. set `provenance` and `block_origins` (and, for firmware, `deferred_outputs` and
//      `monotonic_type`);
//   4. emit, reading the context through a const reference;
//   5. drop the context; the simulation and origin map it borrows outlive it.
// The name table is the one thing that changes after step 3: it is built at the
// first name lookup and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "codegen/name_table/name_table.h"
#include "codegen/peripheral_controller/plan.h"
#include "model/flattener/flatten.h"

namespace qv {

class Simulation;

// Where an exported project came from; shown by the audit-friendly header only.
struct Provenance {
  std::optional<std::string> source;
  std::optional<std::string> source_hash;
  std::optional<std::string> generated_at;
};

// A register reached by volatile reads and writes in firmware.
struct VolatileRegister {
  std::uint32_t address = 0;
  std::uint32_t width = 32;  // bits
  friend bool operator==(const VolatileRegister&, const VolatileRegister&) = default;
};

// Register maps are keyed by global integer-memory slot: a binding's slot plus its
// block's integer-memory base.
class CodegenContext {
 public:
  // Fails when the peripheral-controller plan stops, and when a bus or flash block's
  // parameter would not make a sound name in generated source (see check below).
  static Result<CodegenContext> create(const Simulation& simulation, bool micromath, bool desktop_target);

  std::optional<Provenance> provenance;  // set by the caller
  const Simulation& simulation;
  std::unordered_map<std::size_t, VolatileRegister> volatile_register_map;  // firmware only
  std::unordered_map<std::size_t, std::uint32_t> register_file_map;         // desktop only: address
  PeripheralControllerPlan peripheral_plan;
  std::unordered_set<std::size_t> register_write_slots;  // bound by RegisterWrite blocks
  const BlockOrigins* block_origins = nullptr;           // set by the caller; none: no subsystem paths
  std::unordered_map<ObjectId, const Block*> first_block;  // the first flat block with each id
  bool micromath = false;
  bool desktop_target = false;
  bool deferred_outputs = false;  // set by the firmware export: output timing is not Immediate
  // The firmware's RTIC monotonic timer type, which times the controllers' blocking
  // calls; set by the firmware export from its timer setting ("TIM5" → "Tim5").
  std::string monotonic_type = "Tim2";

  // Built by the first call (NameTable::block_names reads it).
  const NameTable& name_table() const;

 private:
  CodegenContext(const Simulation& simulation, bool micromath, bool desktop_target);

  mutable std::optional<NameTable> name_table_;
};

// Refuses plan texts that generated source would take as code: an `instance` that is
// not an ASCII letter followed by ASCII letters and digits, a flash `chip_id` with
// characters other than ASCII letters, digits and "_", and on an SPI flash bus a
// `cs_pin` other than "P", a capital and one or two digits. The message names the
// block, the parameter and its value.
Status check_generated_names(const PeripheralControllerPlan& plan, const Simulation& simulation);

}  // namespace qv
