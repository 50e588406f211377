// Reading project files: the record readers of the file's special forms and the
// format-version dispatch of load_project_json.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/platform.h"
#include "base/sha256.h"
#include "model/loading_repairs.h"
#include "model/page_setup.h"
#include "model/project_file.h"
#include "model/project_file_records.h"

namespace qv {

using json::NullText;

// ---- Special forms ----------------------------------------------------------------------

namespace project_file {

// The texts for infinities and NaN are tried first, since Reader<float> takes over everything
// else, including the report of a wrong type.
void read_f32(const json::Value& v, float& out, NullText nt) {
  if (auto f = json::non_finite_from_text(v)) {
    out = *f;
    return;
  }
  json::Reader<float>::read(v, out, nt);
}

namespace {

// A record of two required members, read from {"a", "b"} or [a, b].
template <class T, void (*ReadMember)(const json::Value&, T&, NullText)>
void read_pair(const json::Value& v, T& first, T& second, std::string_view first_key, std::string_view second_key,
               std::string_view record, NullText nt) {
  // Members are matched by key, so their order in the object is free and unknown keys are skipped.
  // A bad member fails at once, before a missing one is noticed; when both are missing, the first
  // key is the one named.
  if (v.is_object()) {
    bool has_first = false, has_second = false;
    for (const auto& [key, member] : v.get_ref<const json::Object&>()) {
      if (key == first_key) {
        ReadMember(member, first, nt);
        has_first = true;
      } else if (key == second_key) {
        ReadMember(member, second, nt);
        has_second = true;
      }
    }
    if (!has_first) json::fail_missing_field(first_key);
    if (!has_second) json::fail_missing_field(second_key);
  } else if (v.is_array()) {
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count. For example, [1] reads `first` and then fails with length 1, while [1, 2, 3] reads
    // two elements and then fails as surplus.
    const json::Array& a = v.get_ref<const json::Array&>();
    if (!a.empty()) ReadMember(a[0], first, nt);
    if (a.size() > 1) ReadMember(a[1], second, nt);
    if (a.size() < 2) json::fail_invalid_length(a.size(), "struct " + std::string(record) + " with 2 elements");
    if (a.size() > 2) json::fail_invalid_length(a.size(), k_surplus);
  } else {
    json::fail_invalid_type(v, "struct " + std::string(record), nt);
  }
}

}  // namespace

void read_pos2(const json::Value& v, Vec2& out, NullText nt) {
  read_pair<float, read_f32>(v, out.x, out.y, "x", "y", "Pos2", nt);
}

// Each corner goes through read_pos2 on its own, so the two forms may be mixed, as in {"min": [0,
// 0], "max": {"x": 5, "y": 7}}. Whether min lies below max is not checked here.
void read_rect(const json::Value& v, Rect& out, NullText nt) {
  read_pair<Vec2, read_pos2>(v, out.min, out.max, "min", "max", "Rect", nt);
}

void read_points(const json::Value& v, std::vector<Vec2>& out, NullText nt) {
  if (!v.is_array()) json::fail_invalid_type(v, "a sequence", nt);
  const json::Array& a = v.get_ref<const json::Array&>();
  // The list takes the array's length first, so that each point is read straight into its slot.
  // Old contents do not survive: read_pos2 either sets both coordinates or fails. An empty array
  // gives an empty list.
  out.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) read_pos2(a[i], out[i], nt);
}

void read_rgba(const json::Value& v, Rgba& out, NullText nt) {
  constexpr std::string_view expected = "an array of length 4";
  if (!v.is_array()) json::fail_invalid_type(v, expected, nt);
  const json::Array& a = v.get_ref<const json::Array&>();
  std::uint8_t* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (std::size_t i = 0; i < 4; ++i) {
    // This depends on the fail functions not returning, because a[i] is read right after. The
    // index equals the number of elements present: [255, 0] reads two channels, then fails at i =
    // 2 with length 2.
    if (i >= a.size()) json::fail_invalid_length(i, expected);
    json::Reader<std::uint8_t>::read(a[i], *channels[i], nt);
  }
  if (a.size() > 4) json::fail_invalid_length(a.size(), k_surplus);
}

}  // namespace project_file

namespace {

// Hexadecimal digits of at most 16 bits after one optional "+"; none otherwise.
std::optional<std::uint16_t> parse_hex16(std::string_view s) {
  // Only one sign is dropped; in "++1" the second "+" is no digit and the text is refused. A lone
  // "+" is refused as empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
    // Checking after every digit keeps the sum within 32 bits: at most 0xFFFF * 16 + 15 = 0xFFFFF.
    // The limit is on the value and not on the number of digits, so "000012" gives 0x12, while
    // "10000" reaches 0x10000 and is refused.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// The same digits mean different identifiers as text and as number: "10" is hexadecimal and gives
// 16, the number 10 gives 10. Only the text form is held to 16 bits; a number keeps its full 64
// bits. Negative and fractional numbers end in the type error.
void json::Reader<ObjectId>::read(const json::Value& v, ObjectId& out, NullText nt) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    auto value = parse_hex16(s);
    if (!value) fail_invalid_value(describe(v, nt), project_file::k_object_id_expectation);
    out = ObjectId{*value};
  } else if (v.is_number_unsigned()) {
    out = ObjectId{v.get<std::uint64_t>()};
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = ObjectId{static_cast<std::uint64_t>(v.get<std::int64_t>())};
  } else {
    fail_invalid_type(v, project_file::k_object_id_expectation, nt);
  }
}

void json::Reader<Sheet>::read(const json::Value& v, Sheet& out, NullText nt) {
  // The defaults go in before the record is read, because the file may leave out fields such as
  // sheet_name. Starting from a fresh Sheet also keeps anything `out` held before from showing
  // through.
  out = Sheet{};
  out.sheet_name = "Sheet";
  out.file_path.clear();
  out.needs_analysis = false;
  out.needs_validation = false;
  if (v.is_object())
    read_record_object(v.get_ref<const Object&>(), out);
  else if (v.is_array())
    read_record_array(v.get_ref<const Array&>(), 0, out);
  else
    fail_invalid_type(v, "struct Sheet", nt);
  // Margins that leave no page to draw on cannot be drawn, printed or edited.
  if (std::optional<std::string> refusal = margins_refusal(out)) fail_message(std::move(*refusal));
}

// ---- Record readers ---------------------------------------------------------------------

Result<Sheet> read_sheet_json(const json::Value& value) { return json::read<Sheet>(value); }
Result<Block> read_block_json(const json::Value& value) { return json::read<Block>(value); }
Result<Connection> read_connection_json(const json::Value& value) { return json::read<Connection>(value); }
Result<DataLabel> read_data_label_json(const json::Value& value) { return json::read<DataLabel>(value); }
Result<Iso7200Data> read_iso_data_json(const json::Value& value) { return json::read<Iso7200Data>(value); }
Result<ObjectId> read_object_id(const json::Value& value) { return json::read<ObjectId>(value); }

// Sheet keys are decimal, unlike the hexadecimal texts of object identifiers. Signs and leading
// zeros do not count, so "7", "+7" and "007" all give the same id. The error quotes the key as
// written, sign included.
Result<SheetId> read_sheet_id_key(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto invalid = [&] { return fail("invalid SheetId key: " + std::string(key)); };
  if (digits.empty()) return invalid();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is made before multiplying, since the product could wrap around. With the maximum
    // 18446744073709551615, the value 1844674407370955161 may still take a digit up to 5; for a 6
    // the bound drops to 1844674407370955160 and the key is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return invalid();
    value = value * 10 + digit;
  }
  return SheetId{value};
}

// ---- Loading ----------------------------------------------------------------------------

namespace {

// Null means that the key is absent or `object` is no object. A key holding JSON null still gives
// a pointer, so "sheets": null is reported as not being an object and not as missing. The pointer
// leads into the tree and lasts only as long as it does.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const json::Object& o = object.get_ref<const json::Object&>();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// A member holding an integer of no sign (a tree built in code may hold one as signed).
std::optional<std::uint64_t> unsigned_member(const json::Value& object, const char* key) {
  // Absent, negative, fractional and non-numeric members all come back as none. The caller decides
  // what that means: an error for main_sheet_id, a default for the counters and the version.
  const json::Value* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// Versions 0 to 2: one sheet, repaired and wrapped.
Result<Project> load_single_sheet(const BlockRegistry& registry, const HardwareRegistry& hardware,
                                  const json::Value& sheet_value) {
  // The repairs work on the bare sheet, so they must run before it is moved into the project.
  Result<Sheet> sheet = read_sheet_json(sheet_value);
  if (!sheet) return fail(sheet.error());
  fix_up_loaded_sheet(registry, hardware, *sheet);
  return project_from_single_sheet(std::move(*sheet));
}

Result<Project> load_version_3(const BlockRegistry& registry, const HardwareRegistry& hardware, const json::Value& root) {
  if (!root.is_object()) return fail("v3 file root is not a JSON object");
  auto main_sheet_id = unsigned_member(root, "main_sheet_id");
  if (!main_sheet_id) return fail("v3 file is missing 'main_sheet_id'");
  // The counters are optional: a missing or unusable one starts at 0 for objects and 1 for sheets,
  // without an error.
  const std::uint64_t next_id_counter = unsigned_member(root, "next_id_counter").value_or(0);
  const std::uint64_t next_sheet_id_counter = unsigned_member(root, "next_sheet_id_counter").value_or(1);
  const json::Value* sheets = member(root, "sheets");
  if (!sheets) return fail("v3 file is missing 'sheets'");
  if (!sheets->is_object()) return fail("v3 'sheets' is not a JSON object");

  Project project;
  // Only sheets from the file may remain, whatever a new Project starts with.
  project.sheets.clear();
  project.sheets.reserve(sheets->size());
  // One bad key or sheet fails the whole load; no partial project is returned.
  for (const auto& [key, sheet_value] : sheets->get_ref<const json::Object&>()) {
    Result<SheetId> id = read_sheet_id_key(key);
    if (!id) return fail(id.error());
    Result<Sheet> sheet = read_sheet_json(sheet_value);
    if (!sheet) return fail(sheet.error());
    fix_up_loaded_sheet(registry, hardware, *sheet);
    // Different key texts can give the same id, such as "1" and "01"; the one visited later then
    // replaces the earlier sheet.
    project.sheets.insert_or_assign(*id, std::move(*sheet));
  }
  // The check waits until all sheets are in the map. It also refuses an empty "sheets" object, so
  // a loaded project has at least its main sheet.
  if (!project.sheets.contains(SheetId{*main_sheet_id})) return fail("v3 file: main_sheet_id not found in sheets map");
  project.path.clear();
  project.main_sheet_id = SheetId{*main_sheet_id};
  project.next_id_counter = next_id_counter;
  project.next_sheet_id_counter = next_sheet_id_counter;
  return project;
}

}  // namespace

std::optional<std::string> load_repairs_line(const LoadRepairs& repairs) {
  std::string line;
  const auto add = [&line](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
  if (const std::size_t n = repairs.renumbered_objects; n > 0) {
    add(n == 1 ? "1 object had the identifier of another and was given a new one"
               : std::to_string(n) + " objects had the identifier of another and were given new ones");
    // The total is mentioned only together with a renumbering, and only when the objects outnumber
    // the identifiers available.
    if (repairs.objects > ObjectIdsInUse::capacity)
      add(std::to_string(repairs.objects) + " objects are more than the " + std::to_string(ObjectIdsInUse::capacity) +
          " identifiers a file and a badge can tell apart");
  }
  // Taking the smaller count keeps the subtraction below from wrapping around. With a limit of 3,
  // five repairs would give three texts and "2 more values were"; two repairs would give two texts
  // and no remainder.
  const std::size_t named = std::min(repairs.values.size(), k_named_value_repairs);
  for (std::size_t i = 0; i < named; ++i) add(repairs.values[i].text);
  if (const std::size_t more = repairs.values.size() - named; more > 0)
    add(std::to_string(more) + (more == 1 ? " more value was" : " more values were") +
        " set to what the program can run, each named in the log");
  if (line.empty()) return std::nullopt;
  return line;
}

Result<Project> load_project_json(const BlockRegistry& registry, json::Value root) {
  const HardwareRegistry hardware = HardwareRegistry::from_embedded();
  return load_project_json(registry, std::move(root), hardware);
}

Result<Project> load_project_json(const BlockRegistry& registry, json::Value root, const HardwareRegistry& hardware,
                                  LoadRepairs* repairs) {
  // A version that is no unsigned integer counts as 0; larger ones are taken modulo 2^32.
  const std::uint32_t version = static_cast<std::uint32_t>(unsigned_member(root, "format_version").value_or(0));
  // Every case either fills this or returns from the function, so it holds a result once the
  // switch is left. A new version's case must keep to that, as `*loaded` is used unchecked below.
  std::optional<Result<Project>> loaded;
  switch (version) {
    case 0:
    case 1: loaded.emplace(load_single_sheet(registry, hardware, root)); break;
    case 2: {
      // Version 2 keeps the sheet under a key of its own; in versions 0 and 1 the root is itself
      // the sheet.
      const json::Value* sheet = member(root, "sheet");
      if (!sheet) return fail("v2 file is missing the 'sheet' key");
      loaded.emplace(load_single_sheet(registry, hardware, *sheet));
      break;
    }
    case 3: loaded.emplace(load_version_3(registry, hardware, root)); break;
    default:
      return fail("Unsupported file format version " + std::to_string(version) +
                  ". Please update Quorvane to open this file.");
  }
  if (!*loaded) return std::move(*loaded);
  Project& project = loaded->value();
  // Both passes run for every version and also when the caller asks for no report, so `repairs`
  // affects only what is told, not what is loaded.
  const std::size_t renumbered = make_loaded_identifiers_unique(project);
  std::vector<ValueRepair> values = repair_loaded_values(registry, project);
  if (repairs) {
    *repairs = LoadRepairs{renumbered, 0, std::move(values)};
    // The assignment above set the count to 0, so a reused report does not add up over several
    // loads. Two sheets with 3 blocks, 2 connections and 1 label each give 12.
    for (const auto& [id, sheet] : project.sheets)
      repairs->objects += sheet.blocks.size() + sheet.connections.size() + sheet.data_labels.size();
  }
  return std::move(*loaded);
}

// ---- Opening a file ----------------------------------------------------------------------

Result<Project> parse_project_file(const BlockRegistry& registry, std::string_view text, LoadRepairs* repairs) {
  Result<json::Value> root = json::parse(text);
  if (!root) return fail(root.error());
  const HardwareRegistry hardware = HardwareRegistry::from_embedded();
  return load_project_json(registry, std::move(*root), hardware, repairs);
}

Result<Project> read_project_file(const BlockRegistry& registry, const std::filesystem::path& path,
                                  LoadRepairs* repairs) {
  Result<std::string> text = platform::read_file(path, k_project_file_limit);
  if (!text) return fail(text.error());
  Result<Project> project = parse_project_file(registry, *text, repairs);
  if (project) {
    // Path and digest are set only after a successful load. The digest covers the bytes as read,
    // not the repaired project, so repairs alone do not make file_changed_on_disk report a change.
    project->path = path.string();
    project->file_digest = sha256_hex(*text);
  }
  return project;
}

}  // namespace qv
