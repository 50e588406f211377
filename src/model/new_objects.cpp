/*
 * Gives new objects names that are still free and fills new sheets with their first blocks.
 * populate_new_sheet picks a helper by sheet type, and each helper checks the catalogue and the
 * blocks present before it adds anything. Generated names come from counting upwards until a
 * candidate is not taken. New blocks and wires draw their identifiers from the project's counter,
 * so the order of creation decides which identifier each one gets.
 */
#include "model/new_objects.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "model/wire_geometry.h"

namespace qv {

namespace {

// The smallest n ≥ 1 for which `taken(make(n))` is false.
template <class Make, class Taken>
std::string probe(Make make, Taken taken) {
  // The loop has no bound of its own: it ends because make gives a different text for each n,
  // while the names in use are finite.
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = make(n);
    if (!taken(candidate)) return candidate;
  }
}

// Names compete only within one block type, so an InputPort and an OutputPort may share a name.
// Blocks without a text "port_name" are passed over.
bool port_name_taken(std::span<const Block> blocks, std::string_view type_name, const std::string& name) {
  for (const Block& b : blocks) {
    if (b.block_type_id != type_name) continue;
    const std::string* port = b.string_parameter("port_name");
    if (port && *port == name) return true;
  }
  return false;
}

// Gaps are filled: with in_1 and in_3 present the result is in_2.
std::string next_port_name(std::span<const Block> blocks, std::string_view type_name, std::string_view prefix) {
  return probe([&](std::uint64_t n) { return std::string(prefix) + std::to_string(n); },
               [&](const std::string& c) { return port_name_taken(blocks, type_name, c); });
}

// The decimal digits after an optional "+" as a number of at most 64 bits.
std::optional<std::uint64_t> parse_port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen. For the value 1844674407370955161 a digit 5 still
    // fits, giving exactly UINT64_MAX, while a digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Adds one to a decimal number written without sign or leading zeros.
void increment_decimal(std::string& digits) {
  // Carries from the last digit: "199" becomes "200", and "99" turns to "00" and then gets a
  // leading 1. Working on text lets the number grow past 64 bits without wrapping.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// The port point of a new port block: its position plus the offset of the entry's
// first port primitive of that name.
template <class PortPrimitive>
Vec2 port_point(const BlockType& type, Vec2 pos, std::string_view port_name) {
  // Without a matching port the block's own position is returned, so the caller still gets a
  // usable wire end.
  for (const PrimitiveKind& p : type.primitives) {
    if (const auto* port = std::get_if<PortPrimitive>(&p); port && port->name == port_name)
      return pos + port->center_offset;
  }
  return pos;
}

bool has_block_of_type(const Sheet& sheet, std::string_view type_name) {
  for (const Block& b : sheet.blocks)
    if (b.block_type_id == type_name) return true;
  return false;
}

void populate_main_sheet(Project& project, Sheet& sheet, const BlockRegistry& catalogue) {
  const auto settings = catalogue.find_block_type("ProjectSettings");
  // Leaving when such a block exists makes a second call harmless: the sheet does not get another
  // settings block.
  if (!settings || has_block_of_type(sheet, "ProjectSettings")) return;
  sheet.blocks.push_back(Block::new_block(project.next_object_id(), catalogue.block_types, *settings,
                                          sheet.margin_left_mm + 10, sheet.margin_top_mm + 5));
}

void populate_subsystem_sheet(Project& project, Sheet& sheet, const BlockRegistry& catalogue) {
  const auto in_index = catalogue.find_block_type("InputPort");
  const auto out_index = catalogue.find_block_type("OutputPort");
  // These checks come before the first next_object_id, so a sheet that is left alone uses up no
  // identifiers.
  if (!in_index || !out_index) return;
  if (has_block_of_type(sheet, "InputPort") || has_block_of_type(sheet, "OutputPort")) return;
  const float ml = sheet.margin_left_mm, mt = sheet.margin_top_mm;
  const auto& types = catalogue.block_types;

  Block input = Block::new_block(project.next_object_id(), types, *in_index, ml + 40, mt + 50);
  // The name is replaced only where the new block already holds a text "port_name". The sheet has
  // no port blocks at this point, so the pair is named in_1 and out_1.
  if (input.string_parameter("port_name"))
    input.parameter_values.insert_or_assign("port_name", ParameterValue::string_value(next_input_port_name(sheet.blocks)));
  const Vec2 a = port_point<OutputPrimitive>(types[*in_index], input.pos_mm, "out");

  Block output = Block::new_block(project.next_object_id(), types, *out_index, ml + 100, mt + 50);
  if (output.string_parameter("port_name"))
    output.parameter_values.insert_or_assign("port_name", ParameterValue::string_value(next_output_port_name(sheet.blocks)));
  const Vec2 b = port_point<InputPrimitive>(types[*out_index], output.pos_mm, "in");

  // Both port points were computed above, since the blocks are moved from here and must not be
  // read afterwards.
  sheet.blocks.push_back(std::move(input));
  sheet.blocks.push_back(std::move(output));

  // The wire turns halfway between the ports: from (50, 60) to (100, 70) it runs through (75, 60)
  // and (75, 70). At equal heights the two middle points coincide.
  const float m = (a.x + b.x) * 0.5f;
  Connection wire;
  wire.id = project.next_object_id();
  wire.points = simplify_wire_path({a, {m, a.y}, {m, b.y}, b});
  wire.stroke_width = 0.5f;
  wire.stroke_color = {0, 0, 0, 255};
  wire.signal.signal_type = SignalType::Any;
  sheet.connections.push_back(std::move(wire));

  const auto note_index = catalogue.find_block_type("Annotation");
  // The note is optional: the ports and their wire stay when the catalogue has no Annotation.
  if (!note_index) return;
  Block note = Block::new_block(project.next_object_id(), types, *note_index, m, a.y - 12);
  if (note.string_parameter("text"))
    note.parameter_values.insert_or_assign(
        "text", ParameterValue::string_value("Delete this wire and insert\nyour logic here"));
  note.parameter_values.insert_or_assign("alignment", ParameterValue::string_value("Center"));
  sheet.blocks.push_back(std::move(note));
}

void populate_state_diagram(Project& project, Sheet& sheet, const BlockRegistry& catalogue) {
  const auto start = catalogue.find_block_type("Start");
  const auto transition = catalogue.find_block_type("Transition");
  // Stricter than the other sheet types: a block of any type already on the sheet prevents
  // filling, and both catalogue entries are needed before either block is made.
  if (!sheet.blocks.empty() || !start || !transition) return;
  const float ml = sheet.margin_left_mm, mt = sheet.margin_top_mm;
  Block start_block = Block::new_block(project.next_object_id(), catalogue.block_types, *start, ml + 40, mt + 50);
  Block transition_block =
      Block::new_block(project.next_object_id(), catalogue.block_types, *transition, ml + 80, mt + 50);
  sheet.blocks.push_back(std::move(start_block));
  sheet.blocks.push_back(std::move(transition_block));
}

}  // namespace

std::string unique_sheet_name(const SheetMap& sheets, std::string_view name, std::optional<SheetId> leave_out) {
  // With no leave_out the comparison holds for each sheet, so all names count. Passing a sheet's
  // own id lets it keep its present name.
  auto taken = [&](std::string_view candidate) {
    for (const auto& e : sheets)
      if (e.id != leave_out && e.sheet.sheet_name == candidate) return true;
    return false;
  };
  // A free name comes back unchanged. Otherwise the suffix goes after the whole name: with
  // "Motor_1" taken the next try is "Motor_1_1", not "Motor_2".
  if (!taken(name)) return std::string(name);
  return probe([&](std::uint64_t n) { return std::string(name) + "_" + std::to_string(n); },
               [&](const std::string& c) { return taken(c); });
}

void populate_new_sheet(Project& project, SheetId sheet_id, const BlockRegistry& catalogue) {
  // The helpers work through this pointer into the project's sheet map, so they must not add or
  // remove sheets while using it.
  Sheet* sheet = project.sheets.find(sheet_id);
  if (!sheet) invariant_failure("sheet not found");
  switch (sheet->sheet_type) {
    case SheetType::Main: populate_main_sheet(project, *sheet, catalogue); break;
    case SheetType::Subsystem: populate_subsystem_sheet(project, *sheet, catalogue); break;
    case SheetType::StateDiagram: populate_state_diagram(project, *sheet, catalogue); break;
  }
}

std::string next_output_port_name(std::span<const Block> blocks) { return next_port_name(blocks, "OutputPort", "out_"); }

std::string next_input_port_name(std::span<const Block> blocks) { return next_port_name(blocks, "InputPort", "in_"); }

std::string next_data_label_name(std::span<const DataLabel> labels) {
  return probe(
      [](std::uint64_t n) {
        char buf[32];
        // Two digits are a minimum: signal_01, signal_99, then signal_100. The longest 64-bit
        // number needs 28 bytes with its terminator, which fits the buffer.
        std::snprintf(buf, sizeof buf, "signal_%02llu", static_cast<unsigned long long>(n));
        return std::string(buf);
      },
      [&](const std::string& c) {
        for (const DataLabel& l : labels)
          if (l.name == c) return true;
        return false;
      });
}

std::string unique_port_name(std::span<const Block> blocks, std::string_view wanted, bool is_input) {
  std::string_view base = wanted;
  std::string number = "0";
  // Only a numeric tail after the last underscore is split off. "in_7" continues at in_8, and so
  // does "in_07", as its zeros are lost; "in_x" keeps its tail and becomes "in_x_1".
  if (const auto underscore = wanted.rfind('_'); underscore != std::string_view::npos) {
    if (const auto start = parse_port_number(wanted.substr(underscore + 1))) {
      base = wanted.substr(0, underscore);
      number = std::to_string(*start);
    }
  }
  const std::string_view type_name = is_input ? "InputPort" : "OutputPort";
  for (;;) {
    // Counting up before the first test means that the wanted name itself is never returned, even
    // when it is free: "in" gives at least "in_1".
    increment_decimal(number);
    std::string candidate = std::string(base) + "_" + number;
    if (!port_name_taken(blocks, type_name, candidate)) return candidate;
  }
}

}  // namespace qv
