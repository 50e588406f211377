/*
 * Brings a sheet's derived data up to date, traces what one output port drives, and numbers the
 * hardware accesses of a block list. The refresh runs the topology pass, the validation and the
 * duplicate state id check in turn on the same sheet. Tracing a port only reads the sources that
 * the topology pass stored on wires, labels and block inputs, so its answer is as current as the
 * last pass. The access numbering needs no sheet: block types, the order of the span and the
 * output timing decide it.
 */
#include "model/topology/sheet_analysis.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "base/arithmetic.h"
#include "model/topology/nets.h"
#include "model/validation/validation.h"

namespace qv {

namespace {

enum class AccessClass : std::uint8_t { None, Read, Write, ReadModifyWrite, WriteThenPoll };

AccessClass access_class(std::string_view type) {
  // Built once, on the first call. The keys view string literals, so they stay valid as long as
  // the table does.
  static const std::unordered_map<std::string_view, AccessClass> table{
      {"AnalogIn", AccessClass::Read},
      {"DigitalIn", AccessClass::Read},
      {"RegisterRead", AccessClass::Read},
      {"RegisterPollBit", AccessClass::Read},
      {"DigitalOut", AccessClass::Write},
      {"PWMUnit4Ch", AccessClass::Write},
      {"AdvancedPWM", AccessClass::Write},
      {"RegisterWrite", AccessClass::Write},
      {"PWMUnitLite1Ch", AccessClass::Write},
      {"PWMUnitLite2Ch", AccessClass::Write},
      {"RegisterRMW", AccessClass::ReadModifyWrite},
      {"FlashRead", AccessClass::WriteThenPoll},
      {"FlashErase", AccessClass::WriteThenPoll},
      {"FlashProgram", AccessClass::WriteThenPoll},
      {"SPITransfer", AccessClass::WriteThenPoll},
      {"QSPIFlashRead", AccessClass::WriteThenPoll},
      {"QSPIFlashWrite", AccessClass::WriteThenPoll},
      {"I2CReadRegister", AccessClass::WriteThenPoll},
      {"I2CWriteRegister", AccessClass::WriteThenPoll},
  };
  // Matching is exact. A type not listed here is None and gets no access tag.
  auto it = table.find(type);
  return it == table.end() ? AccessClass::None : it->second;
}

// The state id of a State block: an Int as is, a Float truncated toward zero with
// saturation; none for anything else.
std::optional<std::int32_t> parsed_state_id(const Block& block) {
  auto it = block.parameter_values.find("state_id");
  if (it == block.parameter_values.end()) return std::nullopt;
  const ParameterValue& v = it->second;
  if (v.is_int()) return v.as_int();
  if (v.is_float()) return arith::float_to_integer(v.as_float());
  return std::nullopt;
}

bool is_driven_by(const SignalSource& source, ObjectId block_id, std::string_view port_name) {
  const auto* d = source.driver();
  return d && d->block_id == block_id && d->port_name == port_name;
}

}  // namespace

std::unordered_map<ObjectId, std::vector<AccessTag>> assign_io_access_order(std::span<const Block> blocks,
                                                                            OutputTiming timing) {
  // Only write tags carry this flag, including the write half of WriteThenPoll; read,
  // read-modify-write and poll tags never do.
  const AccessTag outlined = timing == OutputTiming::Immediate ? 0 : k_access_outlined;
  std::uint32_t reads = 0, writes = 0, read_modify_writes = 0, polls = 0;
  auto tag = [](std::uint32_t& counter, AccessKind kind) {
    // Counting before use makes the first number of each kind 1. Only the low 16 bits are kept, so
    // that the number cannot spill into the kind stored above it.
    ++counter;
    return (counter & 0xFFFFu) | (static_cast<AccessTag>(kind) << 16);
  };
  std::unordered_map<ObjectId, std::vector<AccessTag>> tags;
  for (const Block& block : blocks) {
    switch (access_class(block.block_type_id)) {
      case AccessClass::None:
        continue;
      case AccessClass::Read:
        tags[block.id] = {tag(reads, AccessKind::Read)};
        break;
      case AccessClass::Write:
        tags[block.id] = {tag(writes, AccessKind::Write) | outlined};
        break;
      case AccessClass::ReadModifyWrite:
        tags[block.id] = {tag(read_modify_writes, AccessKind::ReadModifyWrite)};
        break;
      case AccessClass::WriteThenPoll:
        // The write half shares its counter with plain writes: DigitalOut, FlashRead, DigitalOut
        // get writes 1, 2 and 3, and FlashRead also gets poll 1.
        tags[block.id] = {tag(writes, AccessKind::Write) | outlined, tag(polls, AccessKind::Poll)};
        break;
    }
  }
  return tags;
}

void check_duplicate_state_ids(Sheet& sheet) {
  // Clearing the earlier findings first keeps repeated runs from piling up duplicates.
  std::erase_if(sheet.issues, [](const ValidationIssue& issue) { return issue.param == "state_id"; });
  std::map<std::int32_t, std::vector<ObjectId>> by_id;  // groups visited in ascending id order
  for (const Block& block : sheet.blocks)
    if (block.block_type_id == "State")
      if (const std::optional<std::int32_t> id = parsed_state_id(block)) by_id[*id].push_back(block.id);
  // Each member of a group gets its own issue: ids Int 3, Float 3.7 and Int 5 give two issues for
  // id 3 and none for 5.
  for (const auto& [id, group] : by_id) {
    if (group.size() < 2) continue;
    for (ObjectId block : group)
      sheet.issues.push_back({"state_id", "Duplicate State ID: " + std::to_string(id), block, IssueSeverity::Error});
  }
}

DrivenNet collect_wires_of_source(const Sheet& sheet, ObjectId block_id, std::string_view port_name) {
  DrivenNet net;
  for (const Connection& wire : sheet.connections)
    if (is_driven_by(wire.source, block_id, port_name)) net.wires.push_back(wire.id);
  for (const DataLabel& label : sheet.data_labels)
    if (is_driven_by(label.source, block_id, port_name)) net.labels.push_back(label.id);
  for (const Block& block : sheet.blocks) {
    // A block that feeds its own input is not listed as a consumer.
    if (block.id == block_id) continue;
    // One matching input is enough, so a block fed twice by the port appears once.
    if (std::any_of(block.input_sources.begin(), block.input_sources.end(),
                    [&](const auto& input) { return is_driven_by(input.second, block_id, port_name); }))
      net.consumers.push_back(block.id);
  }
  return net;
}

void refresh_sheet_analysis(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware) {
  analyze_sheet_topology(sheet, catalogue);
  validate_project(sheet, catalogue, hardware);
  check_duplicate_state_ids(sheet);
  // Cleared last, so an exception from a step above leaves the flag as it was.
  sheet.needs_analysis = false;
}

}  // namespace qv
