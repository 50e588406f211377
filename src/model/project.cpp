/*
 * Implements the sheet container and the project operations built on it: handing out identifiers,
 * finding sheets, numbering them and reading or writing the output timing setting. The container
 * keeps the sheets in a vector for their order and an index from id to vector position for lookup,
 * and each change must update both. Project methods reach sheets through that lookup; some stop
 * the program on a missing sheet, while the output timing methods tolerate a missing main sheet.
 */
#include "model/project.h"

#include <cstddef>
#include <utility>

namespace qv {

// ---- SheetMap -------------------------------------------------------------------

Sheet* SheetMap::find(SheetId id) {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &entries_[it->second].sheet;
}

const Sheet* SheetMap::find(SheetId id) const {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &entries_[it->second].sheet;
}

void SheetMap::insert_or_assign(SheetId id, Sheet sheet) {
  // Replacing in place leaves the vector position alone, so the index needs no update.
  if (Sheet* existing = find(id)) {
    *existing = std::move(sheet);
    return;
  }
  entries_.push_back({id, std::move(sheet)});
  positions_.emplace(id, entries_.size() - 1);
}

bool SheetMap::erase(SheetId id) {
  auto it = positions_.find(id);
  if (it == positions_.end()) return false;
  // The position is copied first because erasing the index entry invalidates the iterator.
  const std::size_t position = it->second;
  positions_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // Entries behind the gap moved down by one, so their index is rewritten. With ids 5, 7, 9,
  // erasing 7 moves 9 from position 2 to 1.
  for (std::size_t i = position; i < entries_.size(); ++i) positions_[entries_[i].id] = i;
  return true;
}

// ---- Project --------------------------------------------------------------------

namespace {

[[noreturn]] void missing_sheet(SheetId id) {
  invariant_failure("SheetId " + sheet_id_debug_text(id) + " not found in project");
}

}  // namespace

// The id matches the default `main_sheet_id`, and the sheet counter starts at 1, just past it.
Project::Project() { sheets.insert_or_assign(SheetId{0}, Sheet{}); }

SheetId Project::add_sheet(Sheet sheet) {
  // With the counter at 1 and ids 1 and 2 taken, the sheet gets id 3 and the counter becomes 4.
  SheetId id{next_sheet_id_counter};
  while (sheets.contains(id)) ++id.value;
  sheets.insert_or_assign(id, std::move(sheet));
  next_sheet_id_counter = id.value + 1;
  return id;
}

ObjectId Project::next_object_id() {
  for (;;) {
    const ObjectId id = make_object_id(next_id_counter++);
    // A successful insert also records the identifier as used. Once the set is full no insert can
    // succeed, so the second test ends the loop and accepts a repeated identifier.
    if (ids_in_use.insert(id) || ids_in_use.full()) return id;
  }
}

Sheet& Project::sheet(SheetId id) {
  Sheet* s = sheets.find(id);
  if (!s) missing_sheet(id);
  return *s;
}

const Sheet& Project::sheet(SheetId id) const {
  const Sheet* s = sheets.find(id);
  if (!s) missing_sheet(id);
  return *s;
}

Sheet& Project::main_sheet() { return sheet(main_sheet_id); }
const Sheet& Project::main_sheet() const { return sheet(main_sheet_id); }

SheetNumbering Project::sheet_numbering(SheetId id) const {
  const Sheet& of = sheet(id);
  // Counting starts from zero rather than the struct's defaults of 1, because the loop also meets
  // the sheet itself. If the first and third of three sheets share a title block, the third gets
  // position 2 of 2.
  SheetNumbering numbering{0, 0};
  for (const auto& [other_id, other] : sheets) {
    if (other.iso_data.identification_number != of.iso_data.identification_number ||
        other.iso_data.title != of.iso_data.title)
      continue;
    ++numbering.count;
    if (other_id == id) numbering.position = numbering.count;
  }
  return numbering;
}

OutputTiming Project::output_timing() const {
  // Uses find instead of main_sheet(), which would stop the program when the sheet is missing.
  const Sheet* main = sheets.find(main_sheet_id);
  if (!main) return OutputTiming::Immediate;
  for (const Block& b : main->blocks) {
    if (b.block_type_id != "ProjectSettings") continue;
    const std::string* text = b.string_parameter("output_timing");
    if (!text) continue;
    return output_timing_from_setting(*text);
  }
  return OutputTiming::Immediate;
}

void Project::set_output_timing(std::string_view text) {
  if (text.empty()) return;
  Sheet* main = sheets.find(main_sheet_id);
  if (!main) return;
  // Every settings block is written, so output_timing(), which takes the first one holding a text,
  // reads the new value whichever block that is.
  for (Block& b : main->blocks)
    if (b.block_type_id == "ProjectSettings")
      b.parameter_values.insert_or_assign("output_timing", ParameterValue::string_value(std::string(text)));
}

namespace {
// One body serves const and mutable projects: the return type follows the constness of `project`,
// giving a pointer to a const or a mutable entry.
template <typename P>
auto find_sheet_by_name_in(P& project, std::string_view name, std::optional<SheetType> kind) -> decltype(&*project.sheets.begin()) {
  for (auto& entry : project.sheets)
    if (entry.sheet.sheet_name == name && (!kind || entry.sheet.sheet_type == *kind)) return &entry;
  return nullptr;
}
}  // namespace

const SheetMap::Entry* find_sheet_by_name(const Project& project, std::string_view name,
                                          std::optional<SheetType> kind) {
  return find_sheet_by_name_in(project, name, kind);
}

SheetMap::Entry* find_sheet_by_name(Project& project, std::string_view name, std::optional<SheetType> kind) {
  return find_sheet_by_name_in(project, name, kind);
}

}  // namespace qv
