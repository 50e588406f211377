// Writing project files: the record writers, the save to disk and the project hash.
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "base/platform.h"
#include "model/project_file.h"
#include "model/project_file_records.h"

namespace qv {

using json::Value;

namespace {

// Widened to double; JSON has no number for the infinities and NaN, which are written
// as the texts the readers take back.
Value f32_json(float f) {
  if (std::isfinite(f)) return json::from_f32(f);
  if (std::isnan(f)) return "NaN";
  return f < 0 ? "-inf" : "inf";
}

Value pos2_json(Vec2 p) {
  Value o = Value::object();
  o["x"] = f32_json(p.x);
  o["y"] = f32_json(p.y);
  return o;
}

Value rect_json(const Rect& r) {
  Value o = Value::object();
  o["max"] = pos2_json(r.max);
  o["min"] = pos2_json(r.min);
  return o;
}

Value object_id_json(ObjectId id) { return format_object_id(id); }

Value transform_json(const BlockTransform& t) {
  Value o = Value::object();
  o["flip_horizontally"] = t.flip_horizontally;
  o["flip_vertically"] = t.flip_vertically;
  o["rotation"] = std::string(json::enum_name(t.rotation));
  return o;
}

Value block_json(const Block& b) {
  Value o = Value::object();
  o["block_type_id"] = b.block_type_id;
  o["display_name"] = b.display_name;
  o["id"] = object_id_json(b.id);
  o["parameter_values"] = write_parameter_map(b.parameter_values);
  o["pos_mm"] = pos2_json(b.pos_mm);
  o["transform"] = transform_json(b.transform);
  return o;
}

Value connection_json(const Connection& c) {
  Value o = Value::object();
  o["id"] = object_id_json(c.id);
  Value points = Value::array();
  points.get_ref<json::Array&>().reserve(c.points.size());
  for (Vec2 p : c.points) points.push_back(pos2_json(p));
  o["points"] = std::move(points);
  Value signal = Value::object();
  signal["signal_type"] = std::string(signal_type_name(c.signal.signal_type));
  o["signal"] = std::move(signal);
  o["stroke_color"] = Value::array({c.stroke_color.r, c.stroke_color.g, c.stroke_color.b, c.stroke_color.a});
  o["stroke_width"] = f32_json(c.stroke_width);
  return o;
}

Value data_label_json(const DataLabel& l) {
  Value o = Value::object();
  o["id"] = object_id_json(l.id);
  o["name"] = l.name;
  o["orientation"] = std::string(direction_name(l.orientation));
  o["pos_mm"] = pos2_json(l.pos_mm);
  return o;
}

template <class T, class F>
Value array_of(std::span<const T> items, F&& to_json) {
  Value a = Value::array();
  a.get_ref<json::Array&>().reserve(items.size());
  for (const T& item : items) a.push_back(to_json(item));
  return a;
}

}  // namespace

// ---- Record writers ---------------------------------------------------------------------

void write_blocks_json(Value& sheet_object, std::span<const Block> blocks) {
  sheet_object["blocks"] = array_of(blocks, block_json);
}

void write_connections_json(Value& sheet_object, std::span<const Connection> connections) {
  sheet_object["connections"] = array_of(connections, connection_json);
}

void write_data_labels_json(Value& sheet_object, std::span<const DataLabel> labels) {
  sheet_object["data_labels"] = array_of(labels, data_label_json);
}

void write_iso_data_json(Value& sheet_object, const Iso7200Data& iso) {
  Value o = Value::object();
  o["approval_person"] = iso.approval_person;
  o["creator"] = iso.creator;
  o["date_of_issue"] = iso.date_of_issue;
  o["document_status"] = iso.document_status;
  o["document_type"] = iso.document_type;
  o["identification_number"] = iso.identification_number;
  o["language_code"] = iso.language_code;
  o["legal_owner"] = iso.legal_owner;
  o["number_of_sheets"] = iso.number_of_sheets;
  o["paper_size"] = iso.paper_size;
  o["responsible_department"] = iso.responsible_department;
  o["revision_index"] = iso.revision_index;
  o["scale"] = iso.scale;
  o["sheet_number"] = iso.sheet_number;
  o["supplementary_title"] = iso.supplementary_title;
  o["title"] = iso.title;
  sheet_object["iso_data"] = std::move(o);
}

void write_sheet_type_json(Value& sheet_object, SheetType type) {
  sheet_object["sheet_type"] = std::string(json::enum_name(type));
}

Value write_sheet_json(const Sheet& s) {
  Value o = Value::object();
  o["area"] = rect_json(s.area);
  write_blocks_json(o, s.blocks);
  write_connections_json(o, s.connections);
  write_data_labels_json(o, s.data_labels);
  o["description"] = s.description;
  o["editable"] = s.editable;
  write_iso_data_json(o, s.iso_data);
  o["margin_bottom_mm"] = f32_json(s.margin_bottom_mm);
  o["margin_left_mm"] = f32_json(s.margin_left_mm);
  o["margin_right_mm"] = f32_json(s.margin_right_mm);
  o["margin_top_mm"] = f32_json(s.margin_top_mm);
  o["next_id_counter"] = s.next_id_counter;
  o["sheet_name"] = s.sheet_name;
  write_sheet_type_json(o, s.sheet_type);
  o["show_iso_5457"] = s.show_iso_5457;
  o["show_iso_7200"] = s.show_iso_7200;
  o["zoomable"] = s.zoomable;
  return o;
}

Result<Value> project_to_json(const Project& project) {
  Value root = Value::object();
  root["main_sheet_id"] = project.main_sheet_id.value;
  Value sheets = Value::object();
  for (const auto& [id, sheet] : project.sheets) sheets[std::to_string(id.value)] = write_sheet_json(sheet);
  root["sheets"] = std::move(sheets);
  root["next_id_counter"] = project.next_id_counter;
  root["next_sheet_id_counter"] = project.next_sheet_id_counter;
  return root;
}

// ---- Saving -----------------------------------------------------------------------------

Status write_project_file(Project& project, const BlockRegistry& registry, const std::filesystem::path& path) {
  for (auto& [id, sheet] : project.sheets)
    for (Block& b : sheet.blocks)
      if (b.block_type_id.empty())
        if (const BlockType* type = registry.block_type_at(b.block_type_index)) b.block_type_id = type->name;

  Result<Value> root = project_to_json(project);
  if (!root) return fail(root.error());
  if (!root->is_object()) return fail("unexpected JSON shape: " + json::to_compact_string(*root));
  (*root)["format_version"] = 3;
  const std::string text = json::to_pretty_string(*root);

  Status written = platform::write_file_atomically(path, text);
  if (!written) return written;
  project.path = path.string();
  std::printf("Project saved to %s\n", project.path.c_str());
  std::fflush(stdout);
  return ok_status();
}

std::string project_hash(const Project& project) {
  Result<Value> root = project_to_json(project);
  const std::string text = root ? json::to_compact_string(*root) : std::string("<unserializable-project>");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) length = 0;
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace qv
