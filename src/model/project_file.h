// The project file: one `Project` as JSON text, written in format version 3 and read in
// versions 0 and 1 (a bare sheet), 2 (a sheet under "sheet") and 3 (a map of sheets).
//
// The text is pretty-printed with two-space indentation, keys in ascending byte order
// in every object ("format_version" first, sheets in the order of their key texts 0, 1,
// 10, 2, …) and no final line feed. Single-precision values are widened to double; a
// value JSON has no number for is written as the text "inf", "-inf" or "NaN" and read
// back from it. Object identifiers keep their low 16 bits as four hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "model/value_repairs.h"

namespace qv {

// The largest project file that is saved or opened: every saved project reopens.
inline constexpr std::uint64_t k_project_file_limit = std::uint64_t{1} << 30;

// ---- Writing ---------------------------------------------------------------------------

// The project as a JSON object of "main_sheet_id", "sheets", "next_id_counter" and
// "next_sheet_id_counter" (no "format_version"). The project is only read.
Result<json::Value> project_to_json(const Project& project);

// The per-record writers; each adds its key and value to the sheet object being built.
void write_blocks_json(json::Value& sheet_object, std::span<const Block> blocks);
void write_connections_json(json::Value& sheet_object, std::span<const Connection> connections);
void write_data_labels_json(json::Value& sheet_object, std::span<const DataLabel> labels);
void write_iso_data_json(json::Value& sheet_object, const Iso7200Data& iso);
void write_sheet_type_json(json::Value& sheet_object, SheetType type);
// One whole sheet object with all seventeen keys.
json::Value write_sheet_json(const Sheet& sheet);

// The text of the saved file: "format_version" 3 and project_to_json, pretty-printed.
std::string project_file_text(const Project& project);

// Saves the project to `path` in format version 3. A block with an empty type name first
// takes the name of the catalogue entry at its index; every other block keeps the name
// it holds (also one the catalogue lacks). The text replaces the file atomically
// (platform::StagedFile, as write_file_atomically), so a failed save leaves the previous file as it
// was; a text above `limit` bytes is refused. On success the path becomes the
// project's path and the text's digest its file_digest; a failure returns the reason. Prints nothing: the caller tells.
Status write_project_file(Project& project, const BlockRegistry& registry, const std::filesystem::path& path,
                          std::uint64_t limit = k_project_file_limit);

// Whether the file at the project's path holds other bytes than this program last read
// from it or wrote to it (Project::file_digest): another program changed it since, even
// if it kept the file's time. False without a digest, and when the file cannot be read
// (writing it then says why).
bool file_changed_on_disk(const Project& project);

// Where a save in place stands when it asks its hold (save_project_file).
enum class SavePoint : std::uint8_t {
  Staged,    // the text is staged and synced beside the file, which is about to be compared
  Compared,  // the file's bytes were found unchanged; its stamp is compared next, then it is replaced
};
using SaveHold = std::function<void(SavePoint)>;

// write_project_file to the project's own path, keeping a change another program made
// to the file while the text was built and written: once the text is staged and synced,
// right before it replaces the file, the file is compared again (file_changed_on_disk,
// and its stamp taken before that comparison against the stamp after it, which tells a
// write made while its bytes were read). Changed: the file stays as it is, nothing of
// the save is left behind, and the result is false. `hold`, when given, is asked at each
// SavePoint: where a test changes the file.
Result<bool> save_project_file(Project& project, const BlockRegistry& registry, const SaveHold& hold = {},
                               std::uint64_t limit = k_project_file_limit);

// Whether Save writes the project where it is (and "Save As…" is offered): `path` names
// an existing file system entry whose file name has the extension "json", compared
// byte-wise ("A.JSON" and ".json" do not count). A project never saved has no path.
bool saves_in_place(std::string_view path);
// The folder holding the project's file, absolute, when Save writes it in place
// (saves_in_place); none for a project never saved. What lands beside the project
// (panels, recordings) goes there.
std::optional<std::filesystem::path> project_folder(std::string_view path);

// SHA-256 of the compact text of project_to_json, as 64 lower-case hexadecimal digits
// (of "<unserializable-project>" when the conversion fails). Stamps generated code.
std::string project_hash(const Project& project);

// ---- Reading ---------------------------------------------------------------------------

// What loading changed so that the project can be worked on, for the user to hear of.
struct LoadRepairs {
  std::size_t renumbered_objects = 0;  // objects given a new identifier: theirs was another's
  std::size_t objects = 0;             // blocks, wires and labels of the project
  std::vector<ValueRepair> values;     // parameter values the program could not run as they were
};
// How many value repairs the line names; it counts the others.
inline constexpr std::size_t k_named_value_repairs = 3;
// The one line that tells of the repairs, its parts joined by "; ": the renumbered
// objects, the first k_named_value_repairs value repairs and the count of the others;
// none when there were none.
std::optional<std::string> load_repairs_line(const LoadRepairs& repairs);

// Opens the project file at `path`: reads it whole (refused above k_project_file_limit),
// parses exactly one JSON value and loads it; the path becomes the project's path, the
// digest of the bytes read its file_digest. A failure carries the system's text, the
// size limit, the JSON reader's message with its line and column, or the loader's.
// `repairs`, when given, learns what the load changed.
Result<Project> read_project_file(const BlockRegistry& registry, const std::filesystem::path& path,
                                  LoadRepairs* repairs = nullptr);
// The same from the file's text; the project's path stays empty.
Result<Project> parse_project_file(const BlockRegistry& registry, std::string_view text,
                                   LoadRepairs* repairs = nullptr);

// Reads a parsed project file of format version 0 to 3 and repairs every sheet with the
// catalogue and the compiled-in hardware definitions. The first fault ends the load with
// one line of text; nothing of a failed load is kept. The project's path is empty.
// Identifiers are made safe to use: objects that share an identifier get fresh ones, the
// sheet counter lies above every sheet id, and new identifiers skip every loaded one.
// Then the values the program could not run as they are are repaired
// (repair_loaded_values).
Result<Project> load_project_json(const BlockRegistry& registry, json::Value root);
// The same with the hardware definitions given.
Result<Project> load_project_json(const BlockRegistry& registry, json::Value root, const HardwareRegistry& hardware,
                                  LoadRepairs* repairs = nullptr);

// The record readers.
Result<Sheet> read_sheet_json(const json::Value& value);
Result<Block> read_block_json(const json::Value& value);
Result<Connection> read_connection_json(const json::Value& value);
Result<DataLabel> read_data_label_json(const json::Value& value);
Result<Iso7200Data> read_iso_data_json(const json::Value& value);
Result<ObjectId> read_object_id(const json::Value& value);
// A key of "sheets": an optional "+" and decimal digits of at most 2^64−1.
Result<SheetId> read_sheet_id_key(std::string_view key);

}  // namespace qv
