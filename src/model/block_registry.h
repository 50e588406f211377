// The block catalogue: catalogue files (JSON arrays of block types and group
// templates), the group-template records, and the registry that holds the loaded
// catalogue for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/embedded_store.h"
#include "base/json_fwd.h"
#include "base/result.h"
#include "base/text.h"
#include "model/block_type.h"
#include "model/parameter.h"

namespace qv {

// ---- Group templates -----------------------------------------------------------------

// Position of a template block relative to the placing point, in millimetres.
struct GroupOffset {
  float x = 0;
  float y = 0;
  friend bool operator==(const GroupOffset&, const GroupOffset&) = default;
};

// One block of a template.
struct GroupBlockRef {
  std::string block_type;
  GroupOffset offset;
  ParameterMap parameter_defaults;  // written over the type's defaults
  friend bool operator==(const GroupBlockRef&, const GroupBlockRef&) = default;
};

// One wire of a template, between blocks given by their position in `blocks`. Neither
// the positions nor the port names are checked here; the code that places the
// template does that.
struct GroupConnection {
  std::uint64_t from_block = 0;
  std::string from_port;
  std::uint64_t to_block = 0;
  std::string to_port;
  friend bool operator==(const GroupConnection&, const GroupConnection&) = default;
};

// A ready-made set of blocks and wires, offered in the palette and placed together.
struct GroupTemplate {
  std::string name;
  std::string display_name;
  std::string category = "Uncategorized";
  std::optional<std::string> description;
  std::vector<std::string> keywords;
  std::vector<GroupBlockRef> blocks;
  std::vector<GroupConnection> connections;
  std::optional<SheetType> requires_sheet_type;
  friend bool operator==(const GroupTemplate&, const GroupTemplate&) = default;
};

// ---- Catalogue files -----------------------------------------------------------------

// The records of one catalogue file, each list in element order.
struct CatalogFile {
  std::vector<BlockType> block_types;
  std::vector<GroupTemplate> group_templates;
};

// Reads one catalogue file: UTF-8 JSON whose top-level value is an array of elements.
// An object whose "entry_type" is exactly "group" is a group template; any other object
// or an array is a block type. The first fault ends the file with its message.
Result<CatalogFile> parse_catalog_file(std::string_view bytes);

// Records keyed by name in insertion order: a new name is appended, a known name keeps
// its position and its record is replaced whole.
template <class T>
class NamedCollection {
 public:
  void insert(T record) {
    auto [it, added] = index_.try_emplace(record.name, items_.size());
    if (added)
      items_.push_back(std::move(record));
    else
      items_[it->second] = std::move(record);
  }
  const std::vector<T>& items() const { return items_; }
  std::vector<T> take() && { return std::move(items_); }

 private:
  std::vector<T> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The two collections built while the catalogue loads.
struct CatalogCollections {
  NamedCollection<BlockType> block_types;
  NamedCollection<GroupTemplate> group_templates;
};

// Merges one catalogue file into the collections: its block types in order, then its
// group templates. A file that fails to read changes nothing.
Status build_block_registry(CatalogCollections& collections, std::string_view bytes);

// ---- Registry ------------------------------------------------------------------------

// The loaded catalogue. Positions never change after loading: a block refers to its
// type by position (its type index) and by name.
struct BlockRegistry {
  std::vector<BlockType> block_types;
  std::vector<GroupTemplate> group_templates;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> type_index;  // name → position

  // Position of the type named `name` (compared byte for byte), or none.
  std::optional<std::size_t> find_block_type(std::string_view name) const;
  // The type at `index`, or null when the index is beyond the catalogue (the block
  // then has no type; each caller decides what that means).
  const BlockType* block_type_at(std::size_t index) const;

  static BlockRegistry from_collections(CatalogCollections&& collections);
};

// The 14 compiled-in catalogue files, in loading order (which is also byte order).
std::span<const std::string_view> compiled_in_catalog_files();

// Loads the catalogue: every ".json" file of `compiled_in` in path order (all 14 of
// compiled_in_catalog_files() must be there), then `disk_path`: each "*.json" entry of
// it in listing order when it is a folder, or the file itself. A compiled-in file that
// fails discards everything and gives the empty registry, with the line
// "Warning: Failed to load block types from {disk_path}: {error}. Using empty pool."
// on the standard error stream. A disk file that cannot be read or parsed is skipped
// ("Warning: Skipped block types file {path}: {error}"), and a folder that cannot be
// listed keeps what was read before ("Warning: Failed to list block types folder
// {path}: {error}"); those lines go to the standard error stream and to `warnings`.
// An absent `disk_path` is no failure.
BlockRegistry load_block_registry(const EmbeddedStore& compiled_in, const std::filesystem::path& disk_path,
                                  std::vector<std::string>* warnings = nullptr);
// The start-up catalogue: the embedded catalogue store, then "resources/block_types"
// relative to the working folder.
BlockRegistry load_block_registry(std::vector<std::string>* warnings = nullptr);

}  // namespace qv
