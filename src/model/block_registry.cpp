/*
 * Builds the block catalogue from JSON text: files are parsed into block types and group
 * templates, merged by name, then frozen into a registry with a name index. load_block_registry
 * drives the order: read_compiled_in first, read_disk second, both through build_block_registry
 * into the same collections, so that a disk record replaces a compiled-in one of the same name.
 * from_collections comes last, because the index stores final positions. A failure among the
 * compiled-in files empties the result, while a failing disk file costs only its own records.
 */
#include "model/block_registry.h"

#include <array>
#include <cstdio>
#include <system_error>

#include "base/platform.h"
#include "base/text.h"
#include "model/block_registry_records.h"

namespace qv {

namespace fs = std::filesystem;
using json::NullText;

namespace {

// These names are only required to be present. What gets loaded is decided by the walk over the
// store in read_compiled_in.
constexpr std::array<std::string_view, 14> k_catalog_files{
    "Algebraic.json",     "Annotation.json", "Bitwise.json", "Configuration.json", "Control.json",
    "Dynamic.json",       "Hardware.json",   "Logic.json",   "Math.json",          "Q131.json",
    "Sink.json",          "Source.json",     "Subsystem.json", "System.json"};

// Anything but an object gives false, so that read_block_type receives it and produces the error
// message.
bool is_group_entry(const json::Value& element) {
  if (!element.is_object()) return false;
  const auto& obj = element.get_ref<const json::Object&>();
  auto it = obj.find("entry_type");
  return it != obj.end() && it->second.is_string() && it->second.get_ref<const std::string&>() == "group";
}

// The extension rule of catalogue folders: the text after the last dot, where that dot
// is not the name's first character. "a.json" and "..json" qualify; ".json",
// "a.JSON" and "a.json.bak" do not.
bool has_json_extension(const std::string& file_name) { return file_name_extension(file_name) == "json"; }


Status merge_disk_file(CatalogCollections& collections, const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(bytes.error());
  return build_block_registry(collections, *bytes);
}

// The compiled-in files all or nothing: a build that lost or broke one of them must not
// start with a partial pool.
Status read_compiled_in(CatalogCollections& collections, const EmbeddedStore& compiled_in) {
  // Presence is checked for the whole list before anything is parsed, so a missing file is
  // reported by name ahead of any parse error.
  for (std::string_view name : k_catalog_files)
    if (!compiled_in.find(name)) return fail("the compiled-in catalogue file " + std::string(name) + " is missing");
  // Store order decides which record wins: when two files define the same name, the later one
  // replaces the earlier.
  for (std::size_t i = 0; i < compiled_in.size(); ++i) {
    if (!std::string_view(compiled_in.path_at(i)).ends_with(".json")) continue;
    if (auto merged = build_block_registry(collections, as_text(compiled_in.bytes_at(i))); !merged)
      return fail(merged.error());
  }
  return ok_status();
}

// The disk files one by one: a file that cannot be read or parsed is skipped with a
// warning naming it, and the others still load.
void read_disk(CatalogCollections& collections, const fs::path& disk_path, std::vector<std::string>& warnings) {
  auto merge = [&](const fs::path& path) {
    if (Status merged = merge_disk_file(collections, path); !merged)
      warnings.push_back("Warning: Skipped block types file " + platform::path_text(path) + ": " + merged.error());
  };
  std::error_code ec;
  // The not_found test must come before the test of `ec`: for an absent path the call may set `ec`
  // as well, and absence is to stay silent.
  const fs::file_status status = fs::status(disk_path, ec);
  if (status.type() == fs::file_type::not_found) return;
  const auto listing_failed = [&] {
    warnings.push_back("Warning: Failed to list block types folder " + platform::path_text(disk_path) + ": " +
                       ec.message());
  };
  if (ec) return listing_failed();
  // A path that is not a folder is merged as a single file, whatever its extension.
  if (!fs::is_directory(status)) return merge(disk_path);
  // Listing order as the file system gives it: a later file overrides an earlier one.
  fs::directory_iterator it(disk_path, ec);
  // The error-code forms do not throw. On an error the loop stops, `ec` keeps the reason for the
  // check below, and files merged so far stay in the collections.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (has_json_extension(it->path().filename().string())) merge(it->path());
  if (ec) listing_failed();
}

}  // namespace

Result<CatalogFile> parse_catalog_file(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array())
    return fail("invalid type: " + json::describe(*parsed, NullText::Null) + ", expected a sequence");

  CatalogFile file;
  for (const json::Value& element : parsed->get_ref<const json::Array&>()) {
    if (is_group_entry(element)) {
      auto group = json::read<GroupTemplate>(element);
      if (!group) return fail(group.error());
      file.group_templates.push_back(std::move(*group));
    } else {
      auto type = read_block_type(element);
      if (!type) return fail(type.error());
      file.block_types.push_back(std::move(*type));
    }
  }
  return file;
}

// Parsing finishes before the first insert, which is what lets read_disk carry on after a bad
// file: if the third element is broken, the first two are not added either. Within one file, a
// repeated name leaves the last record.
Status build_block_registry(CatalogCollections& collections, std::string_view bytes) {
  auto file = parse_catalog_file(bytes);
  if (!file) return fail(file.error());
  for (BlockType& t : file->block_types) collections.block_types.insert(std::move(t));
  for (GroupTemplate& g : file->group_templates) collections.group_templates.insert(std::move(g));
  return ok_status();
}

std::optional<std::size_t> BlockRegistry::find_block_type(std::string_view name) const {
  auto it = type_index.find(name);
  if (it == type_index.end()) return std::nullopt;
  return it->second;
}

// The pointer refers into `block_types`, so it lasts only while that vector is neither changed nor
// destroyed.
const BlockType* BlockRegistry::block_type_at(std::size_t index) const {
  return index < block_types.size() ? &block_types[index] : nullptr;
}

// The collections hold each name once, so every emplace succeeds and the index covers all types.
// With compiled-in types A and B and a disk file redefining A, A stays at 0 with the disk record
// and B stays at 1.
BlockRegistry BlockRegistry::from_collections(CatalogCollections&& collections) {
  BlockRegistry registry;
  registry.block_types = std::move(collections.block_types).take();
  registry.group_templates = std::move(collections.group_templates).take();
  registry.type_index.reserve(registry.block_types.size());
  for (std::size_t i = 0; i < registry.block_types.size(); ++i)
    registry.type_index.emplace(registry.block_types[i].name, i);
  return registry;
}

std::span<const std::string_view> compiled_in_catalog_files() { return k_catalog_files; }

BlockRegistry load_block_registry(const EmbeddedStore& compiled_in, const fs::path& disk_path,
                                  std::vector<std::string>* warnings) {
  CatalogCollections collections;
  // Returning here drops the partly filled collections, and the disk path is not read at all.
  if (Status read = read_compiled_in(collections, compiled_in); !read) {
    std::fprintf(stderr, "Warning: Failed to load block types from %s: %s. Using empty pool.\n", disk_path.c_str(),
                 read.error().c_str());
    return {};
  }
  std::vector<std::string> skipped;
  read_disk(collections, disk_path, skipped);
  for (const std::string& line : skipped) std::fprintf(stderr, "%s\n", line.c_str());
  // Lines are appended, so entries the caller already had in `warnings` remain.
  if (warnings) warnings->insert(warnings->end(), skipped.begin(), skipped.end());
  return BlockRegistry::from_collections(std::move(collections));
}

BlockRegistry load_block_registry(std::vector<std::string>* warnings) {
  return load_block_registry(embedded_store_catalog(), "resources/block_types", warnings);
}

}  // namespace qv
