// Writing project files: the record writers, the save to disk and the project hash.
//
// The records are written into either kind of value tree: json::Value, whose objects
// sort their keys, for project_to_json; or json::OrderedValue, whose objects keep the
// order of insertion, for saving. Every writer adds its keys in ascending byte order,
// so both trees print the same text; the ordered one needs far fewer allocations.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "base/sha256.h"
#include "base/text.h"
#include "model/project_file.h"
#include "model/project_file_records.h"

namespace qv {

using json::OrderedValue;

namespace {

// An object with room for `members` members.
template <class J>
J object_of(std::size_t members) {
  // The count only sizes the reservation for the ordered tree, whose objects are vectors; a wrong
  // count costs time, not correctness. The sorted tree ignores it.
  J o = J::object();
  if constexpr (std::is_same_v<J, OrderedValue>) o.template get_ref<typename J::object_t&>().reserve(members);
  return o;
}

// Adds a member whose key sorts after every key already there.
template <class J>
void put(J& object, std::string_view key, J value) {
  auto& o = object.template get_ref<typename J::object_t&>();
  if constexpr (std::is_same_v<J, OrderedValue>) {
    // The keys of one object are distinct here, so no search for an existing one.
    static_cast<std::vector<std::pair<const std::string, J>>&>(o).emplace_back(key, std::move(value));
  } else {
    // The hint at the end spares the search when the key is the largest so far. A key added out of
    // turn would still be sorted into place here, but the ordered tree would print it where it was
    // added, and the two texts would differ.
    o.emplace_hint(o.end(), key, nullptr)->second = std::move(value);
  }
}

// Room is reserved but the array starts empty; elements are added with push_back, not by index.
template <class J>
J array_of_size(std::size_t n) {
  J a = J::array();
  a.template get_ref<typename J::array_t&>().reserve(n);
  return a;
}

// Widened to double; JSON has no number for the infinities and NaN, which are written
// as the texts the readers take back.
template <class J>
J f32_json(float f) {
  if (const char* text = json::non_finite_text(f)) return J(text);
  // Every float has an exact double, so narrowing on reading gives the same float again: 0.1f is
  // written as a double near 0.10000000149, not as 0.1.
  return J(static_cast<double>(f));
}

template <class J>
J pos2_json(Vec2 p) {
  J o = object_of<J>(2);
  put(o, "x", f32_json<J>(p.x));
  put(o, "y", f32_json<J>(p.y));
  return o;
}

template <class J>
J rect_json(const Rect& r) {
  // "max" goes before "min" because of the byte order of the keys. read_pair matches by key, so
  // the reader does not mind.
  J o = object_of<J>(2);
  put(o, "max", pos2_json<J>(r.max));
  put(o, "min", pos2_json<J>(r.min));
  return o;
}

template <class J>
J parameters_json(const ParameterMap& values) {
  J o = object_of<J>(values.size());
  // The names are added in the map's own order, so ParameterMap must iterate in ascending byte
  // order for `put` to hold.
  for (const auto& [name, v] : values) put(o, name, J(write_parameter_value(v)));
  return o;
}

template <class J>
J transform_json(const BlockTransform& t) {
  J o = object_of<J>(3);
  put(o, "flip_horizontally", J(t.flip_horizontally));
  put(o, "flip_vertically", J(t.flip_vertically));
  put(o, "rotation", J(std::string(json::enum_name(t.rotation))));
  return o;
}

template <class J>
J block_json(const Block& b) {
  // The reader's table has seven fields but six are written: block_type_index is left out. A block
  // is therefore known in the file by block_type_id alone, which is why write_project fills in
  // empty ones before the text is made.
  J o = object_of<J>(6);
  put(o, "block_type_id", J(b.block_type_id));
  put(o, "display_name", J(b.display_name));
  put(o, "id", J(format_object_id(b.id)));
  put(o, "parameter_values", parameters_json<J>(b.parameter_values));
  put(o, "pos_mm", pos2_json<J>(b.pos_mm));
  put(o, "transform", transform_json<J>(b.transform));
  return o;
}

template <class J>
J connection_json(const Connection& c) {
  J o = object_of<J>(5);
  put(o, "id", J(format_object_id(c.id)));
  // The points keep their order, which is the course of the line; a connection without points is
  // written with an empty array, since the reader requires the member.
  J points = array_of_size<J>(c.points.size());
  for (Vec2 p : c.points) points.push_back(pos2_json<J>(p));
  put(o, "points", std::move(points));
  J signal = object_of<J>(1);
  put(signal, "signal_type", J(std::string(signal_type_name(c.signal.signal_type))));
  put(o, "signal", std::move(signal));
  // The channels carry no keys, so their order must match read_rgba: red, green, blue, alpha. All
  // four are needed, as the reader refuses any other length.
  J color = array_of_size<J>(4);
  for (std::uint8_t channel : {c.stroke_color.r, c.stroke_color.g, c.stroke_color.b, c.stroke_color.a})
    color.push_back(J(channel));
  put(o, "stroke_color", std::move(color));
  put(o, "stroke_width", f32_json<J>(c.stroke_width));
  return o;
}

template <class J>
J data_label_json(const DataLabel& l) {
  J o = object_of<J>(4);
  put(o, "id", J(format_object_id(l.id)));
  put(o, "name", J(l.name));
  put(o, "orientation", J(std::string(direction_name(l.orientation))));
  put(o, "pos_mm", pos2_json<J>(l.pos_mm));
  return o;
}

template <class J, class T, class F>
J array_of(std::span<const T> items, F to_json) {
  J a = array_of_size<J>(items.size());
  for (const T& item : items) a.push_back(to_json(item));
  return a;
}

template <class J>
J iso_data_json(const Iso7200Data& iso) {
  // All sixteen fields are written, empty ones too. Their order is that of the key bytes and
  // differs from the order of the reader's table, which matters only for the array form.
  J o = object_of<J>(16);
  put(o, "approval_person", J(iso.approval_person));
  put(o, "creator", J(iso.creator));
  put(o, "date_of_issue", J(iso.date_of_issue));
  put(o, "document_status", J(iso.document_status));
  put(o, "document_type", J(iso.document_type));
  put(o, "identification_number", J(iso.identification_number));
  put(o, "language_code", J(iso.language_code));
  put(o, "legal_owner", J(iso.legal_owner));
  put(o, "number_of_sheets", J(iso.number_of_sheets));
  put(o, "paper_size", J(iso.paper_size));
  put(o, "responsible_department", J(iso.responsible_department));
  put(o, "revision_index", J(iso.revision_index));
  put(o, "scale", J(iso.scale));
  put(o, "sheet_number", J(iso.sheet_number));
  put(o, "supplementary_title", J(iso.supplementary_title));
  put(o, "title", J(iso.title));
  return o;
}

template <class J>
J sheet_json(const Sheet& s) {
  // These are the same 17 fields as in the reader's table. A new field needs an entry there and a
  // `put` here at its place in byte order, for example "sheet_type" before "show_iso_5457".
  // file_path, needs_analysis and needs_validation are not written; Reader<Sheet> sets them
  // itself.
  J o = object_of<J>(17);
  put(o, "area", rect_json<J>(s.area));
  put(o, "blocks", array_of<J>(std::span<const Block>(s.blocks), block_json<J>));
  put(o, "connections", array_of<J>(std::span<const Connection>(s.connections), connection_json<J>));
  put(o, "data_labels", array_of<J>(std::span<const DataLabel>(s.data_labels), data_label_json<J>));
  put(o, "description", J(s.description));
  put(o, "editable", J(s.editable));
  put(o, "iso_data", iso_data_json<J>(s.iso_data));
  put(o, "margin_bottom_mm", f32_json<J>(s.margin_bottom_mm));
  put(o, "margin_left_mm", f32_json<J>(s.margin_left_mm));
  put(o, "margin_right_mm", f32_json<J>(s.margin_right_mm));
  put(o, "margin_top_mm", f32_json<J>(s.margin_top_mm));
  put(o, "next_id_counter", J(s.next_id_counter));
  put(o, "sheet_name", J(s.sheet_name));
  put(o, "sheet_type", J(std::string(json::enum_name(s.sheet_type))));
  put(o, "show_iso_5457", J(s.show_iso_5457));
  put(o, "show_iso_7200", J(s.show_iso_7200));
  put(o, "zoomable", J(s.zoomable));
  return o;
}

// The root object; with `format_version` the saved file's, whose key sorts first.
template <class J>
J project_json(const Project& project, bool format_version) {
  J root = object_of<J>(5);
  // The number must match the case in load_project_json that reads this layout, with its "sheets"
  // object and counters.
  if (format_version) put(root, "format_version", J(3u));
  put(root, "main_sheet_id", J(project.main_sheet_id.value));
  put(root, "next_id_counter", J(project.next_id_counter));
  put(root, "next_sheet_id_counter", J(project.next_sheet_id_counter));
  // Sheets by the byte order of their key texts: "0", "1", "10", "2", …
  std::vector<std::pair<std::string, const Sheet*>> keyed;
  keyed.reserve(project.sheets.size());
  // The pointers lead into project.sheets, which stays unchanged while they are used, so no sheet
  // is copied for sorting.
  for (const auto& [id, sheet] : project.sheets) keyed.emplace_back(std::to_string(id.value), &sheet);
  // Sorting by the text and not by the number is what `put` needs: the ids 1, 2 and 10 must be
  // added as "1", "10", "2". Distinct ids give distinct texts, so no key appears twice.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  J sheets = object_of<J>(keyed.size());
  for (const auto& [key, sheet] : keyed) put(sheets, key, sheet_json<J>(*sheet));
  put(root, "sheets", std::move(sheets));
  return root;
}

}  // namespace

// ---- Record writers ---------------------------------------------------------------------

void write_blocks_json(json::Value& sheet_object, std::span<const Block> blocks) {
  // Only this member is replaced, or added if absent; the rest of the sheet's object stays. The
  // sorted tree finds the key's place itself, so this and the similar writers below may be called
  // in any order.
  sheet_object["blocks"] = array_of<json::Value>(blocks, block_json<json::Value>);
}

void write_connections_json(json::Value& sheet_object, std::span<const Connection> connections) {
  sheet_object["connections"] = array_of<json::Value>(connections, connection_json<json::Value>);
}

void write_data_labels_json(json::Value& sheet_object, std::span<const DataLabel> labels) {
  sheet_object["data_labels"] = array_of<json::Value>(labels, data_label_json<json::Value>);
}

void write_iso_data_json(json::Value& sheet_object, const Iso7200Data& iso) {
  sheet_object["iso_data"] = iso_data_json<json::Value>(iso);
}

void write_sheet_type_json(json::Value& sheet_object, SheetType type) {
  sheet_object["sheet_type"] = std::string(json::enum_name(type));
}

json::Value write_sheet_json(const Sheet& sheet) { return sheet_json<json::Value>(sheet); }

// The format version is left out here, so this tree is not the text of a saved file;
// project_file_text adds it.
Result<json::Value> project_to_json(const Project& project) { return project_json<json::Value>(project, false); }

// ---- Saving -----------------------------------------------------------------------------

std::string project_file_text(const Project& project) {
  return json::to_pretty_string(project_json<OrderedValue>(project, true));
}

bool saves_in_place(std::string_view path) {
  const auto name = path_file_name(path);
  if (!name || file_name_extension(*name) != "json") return false;
  // With an error code, a failed lookup does not throw and counts as a file that does not exist.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

std::optional<std::filesystem::path> project_folder(std::string_view path) {
  if (!saves_in_place(path)) return std::nullopt;
  std::error_code ec;
  // The path is made absolute first because a bare name such as "plan.json" has no parent folder;
  // it is resolved against the current directory.
  std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(path), ec).parent_path();
  if (ec || folder.empty()) return std::nullopt;
  return folder;
}

namespace {

// write_project_file, the file kept as it is when `keep_file` says so right before it
// would be replaced (then false).
Result<bool> write_project(Project& project, const BlockRegistry& registry, const std::filesystem::path& path,
                           std::uint64_t limit, const std::function<bool()>& keep_file) {
  // Runs before the text is made, since the index that leads to the type is not saved. An index
  // the registry does not know leaves the id empty. The names stay in the project even if a later
  // step fails.
  for (auto& [id, sheet] : project.sheets)
    for (Block& b : sheet.blocks)
      if (b.block_type_id.empty())
        if (const BlockType* type = registry.block_type_at(b.block_type_index)) b.block_type_id = type->name;

  // One text serves the size check, the write and the digest, so the digest matches the bytes put
  // on disk.
  const std::string text = project_file_text(project);
  if (text.size() > limit) return fail(platform::too_large_text("Project", text.size(), limit));
  Result<platform::StagedFile> staged = platform::StagedFile::open(path);
  if (!staged) return fail(staged.error());
  if (Status written = staged->write(text); !written) return fail(written.error());
  Result<bool> replaced = staged->commit_unless(keep_file);
  // Leaving here, on an error or because the file was kept, skips the two assignments below. The
  // project then still describes the file it was loaded from or last saved to, and later
  // comparisons stay valid.
  if (!replaced || !*replaced) return replaced;
  project.path = path.string();
  project.file_digest = sha256_hex(text);
  return true;
}

}  // namespace

Status write_project_file(Project& project, const BlockRegistry& registry, const std::filesystem::path& path,
                          std::uint64_t limit) {
  // No `keep_file` is given, so this form replaces the file without comparing it with the
  // project's digest; the flag in the result is not needed.
  Result<bool> written = write_project(project, registry, path, limit, {});
  if (!written) return fail(written.error());
  return ok_status();
}

Result<bool> save_project_file(Project& project, const BlockRegistry& registry, const SaveHold& hold,
                               std::uint64_t limit) {
  const std::filesystem::path path(project.path);
  // Runs after the new text is staged, as late as possible before the replacement; returning true
  // keeps the file on disk and makes the save return false.
  return write_project(project, registry, path, limit, [&] {
    if (hold) hold(SavePoint::Staged);
    // The stamp must be taken before the digest is read. A write during the reading then shows as
    // a difference between the two stamps; taken afterwards, it would go unnoticed. Two empty
    // stamps compare equal and do not hold back the save.
    const std::optional<platform::FileStamp> before = platform::file_stamp(path);
    if (file_changed_on_disk(project)) return true;
    if (hold) hold(SavePoint::Compared);
    // A write while the bytes were read: the comparison may have read the old file.
    return !project.file_digest.empty() && platform::file_stamp(path) != before;
  });
}

// True needs proof: a known digest, a file that could be read, and different bytes. Without a
// digest, or when reading fails, the answer is false, so a missing file does not stop a save. A
// rewrite with the same bytes is no change.
bool file_changed_on_disk(const Project& project) {
  if (project.file_digest.empty()) return false;
  const Result<std::string> digest = sha256_file_hex(std::filesystem::path(project.path));
  return digest && *digest != project.file_digest;
}

std::string project_hash(const Project& project) {
  // The hash covers the compact text of the sorted tree, without format version, path or digest.
  // It differs from file_digest, which covers the bytes of the file, so the two must not be
  // compared. Since write_project may fill in type ids, saving can change this hash.
  Result<json::Value> root = project_to_json(project);
  const std::string text = root ? json::to_compact_string(*root) : std::string("<unserializable-project>");
  return sha256_hex(text);
}

}  // namespace qv
