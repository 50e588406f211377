// The open document: sheets keyed by `SheetId` in insertion order, the main sheet,
// and the project-wide counters from which new object and sheet identifiers come.
// The microcontroller a project targets lives in the parameters of the main sheet's
// ProjectSettings block; the chip queries are declared here and defined in
// chip_settings.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ids.h"
#include "model/ids_in_use.h"
#include "model/output_timing.h"
#include "model/sheet.h"

namespace qv {

struct BlockRegistry;
struct HardwareRegistry;
struct ChipSettings;

// Sheets in insertion order. Inserting under an existing id replaces that sheet in
// place. Lookup and insertion take constant time on average; erasure is linear.
// Pointers and references into the map stay valid until the next insertion or
// erasure.
class SheetMap {
 public:
  struct Entry {
    SheetId id;  // do not change: it is the key
    Sheet sheet;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  Sheet* find(SheetId id);
  const Sheet* find(SheetId id) const;
  bool contains(SheetId id) const { return find(id) != nullptr; }
  // Appends a new id at the end; an existing id keeps its position.
  void insert_or_assign(SheetId id, Sheet sheet);
  // Removes the sheet; false when there is none. The others keep their order.
  bool erase(SheetId id);
  // Makes room for `count` sheets without moving them again.
  void reserve(std::size_t count) {
    entries_.reserve(count);
    positions_.reserve(count);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    positions_.clear();
  }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const SheetMap& a, const SheetMap& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<SheetId, std::size_t> positions_;  // id → index in entries_
};

// Where a sheet stands in the set of sheets that share its title block.
struct SheetNumbering {
  std::size_t position = 1;  // from 1
  std::size_t count = 1;
  friend bool operator==(const SheetNumbering&, const SheetNumbering&) = default;
};

struct Project {
  std::string path;  // file opened or saved; never stored in the file
  SheetMap sheets;
  SheetId main_sheet_id{0};
  std::uint64_t next_id_counter = 0;
  std::uint64_t next_sheet_id_counter = 1;
  // Runtime only: identifiers loaded or handed out, which next_object_id skips.
  ObjectIdsInUse ids_in_use;
  // Runtime only: the name of the private temporary folder that holds what is made for
  // the project while it has no file (its firmware crate); empty until first needed, so
  // every new or opened project gets its own.
  std::string unsaved_folder;
  // Runtime only: SHA-256 of the bytes of the project's file as this program last read
  // or wrote them (read_project_file, write_project_file); empty while it has none.
  std::string file_digest;

  // Project::new: an empty path and one default sheet under id 0, which is the main sheet.
  Project();

  // Inserts the sheet under the id `next_sheet_id_counter` and sets the counter past
  // it. A sheet never replaces another: when that id is taken (a loaded project whose
  // counter lies below its ids), the first free id above it is used. Returns the id.
  SheetId add_sheet(Sheet sheet);

  // A new identifier from `next_id_counter`, which then increases by one. A counter
  // whose identifier shares its low 16 bits with one in `ids_in_use` is passed over
  // (until all 65536 are taken).
  ObjectId next_object_id();

  // Project::sheet: the sheet with id `id`; stops the program when there is none.
  Sheet& sheet(SheetId id);
  const Sheet& sheet(SheetId id) const;
  // The main sheet; stops the program when it is missing.
  Sheet& main_sheet();
  const Sheet& main_sheet() const;

  // The sheets whose title block has the same identification number and title as
  // sheet `id`'s, in project order: `id`'s place among them and their number. Stops
  // the program when `id` names no sheet.
  SheetNumbering sheet_numbering(SheetId id) const;

  // The output timing chosen by the first ProjectSettings block of the main sheet
  // whose "output_timing" is a text; Immediate without one or without a main sheet.
  OutputTiming output_timing() const;
  // Writes `text` as "output_timing" into every ProjectSettings block of the main
  // sheet; an empty text changes nothing.
  void set_output_timing(std::string_view text);

  // The chip and HAL features of the ProjectSettings block ("Unknown" and none without one).
  ChipSettings chip_settings(const BlockRegistry& catalogue) const;
  // Switches the ProjectSettings block to `chip` as far as the hardware definitions
  // know it and requests analysis and validation of the main sheet; false (and nothing
  // changed) when the main sheet has no ProjectSettings block.
  bool apply_chip_model(const BlockRegistry& catalogue, const HardwareRegistry& hardware, std::string_view chip);

  friend bool operator==(const Project&, const Project&) = default;
};

// The first sheet in project order whose name equals `name` byte for byte and, when
// `kind` is given, whose type is `kind`; null when there is none.
const SheetMap::Entry* find_sheet_by_name(const Project& project, std::string_view name,
                                          std::optional<SheetType> kind = std::nullopt);
SheetMap::Entry* find_sheet_by_name(Project& project, std::string_view name,
                                    std::optional<SheetType> kind = std::nullopt);

}  // namespace qv
