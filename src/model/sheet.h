// A sheet: one drawing with its blocks, wires, data labels and title block. A
// default-constructed record is `Sheet::default`: an A3 landscape main sheet named
// "Main" with today's date in its title block. Saved fields come first, in file
// order; the runtime fields after them are never saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "model/block.h"
#include "model/block_type.h"
#include "model/ids.h"
#include "model/primitives/primitive.h"
#include "model/validation_types.h"

namespace qv {

// The sixteen ISO 7200 title-block texts. A default-constructed record is
// `Iso7200Data::default`: it reads the local clock once for `date_of_issue`.
struct Iso7200Data {
  std::string legal_owner;
  std::string identification_number = "1001";
  std::string date_of_issue = today();  // "%Y-%m-%d", local time
  std::string revision_index = "00";
  std::string sheet_number = "1";
  std::string number_of_sheets = "1";
  std::string title = "Untitled Project";
  std::string supplementary_title;
  std::string responsible_department;
  std::string creator = "Designer";
  std::string approval_person;
  std::string document_type = "Control Block Diagram";
  std::string document_status = "Draft";
  std::string scale = "1:1";
  std::string paper_size = "A3";
  std::string language_code = "en";

  // Today's local date as the title block writes it.
  static std::string today();

  friend bool operator==(const Iso7200Data&, const Iso7200Data&) = default;
};

struct Signal {
  SignalType signal_type = SignalType::Float;
  friend bool operator==(const Signal&, const Signal&) = default;
};

// A wire: a polyline joined to ports, labels and other wires only by where its points lie.
struct Connection {
  // ---- Saved ----
  ObjectId id;
  std::vector<Vec2> points;
  float stroke_width = 0.5f;
  Rgba stroke_color{0, 0, 0, 255};
  Signal signal;
  // ---- Runtime only ----
  SignalSource source;
  std::vector<Vec2> drawn_points;  // the polyline as last drawn on screen
  bool marked = false;
  SheetInstance sheet_instance = 0;
  // A bridge that flattening made between two sheet instances (or two generated blocks):
  // it joins only at its ends, the first point in `sheet_instance`, the last in this one.
  std::optional<SheetInstance> bridge_to;
  friend bool operator==(const Connection&, const Connection&) = default;
};

// A label that joins every wire it touches to the net of its name.
struct DataLabel {
  // ---- Saved ----
  ObjectId id;
  std::string name;
  Vec2 pos_mm;
  Direction orientation = Direction::Right;
  // ---- Runtime only ----
  SignalSource source;
  Rect screen_bounds = Rect::empty();
  SheetInstance sheet_instance = 0;
  friend bool operator==(const DataLabel&, const DataLabel&) = default;
};

struct Sheet {
  // ---- Saved ----
  std::string sheet_name = "Main";
  std::string description;
  Rect area{{0, 0}, {420, 297}};  // A3 landscape
  float margin_left_mm = 20;
  float margin_right_mm = 10;
  float margin_top_mm = 10;
  float margin_bottom_mm = 10;
  bool show_iso_5457 = true;
  bool show_iso_7200 = true;
  bool editable = true;
  bool zoomable = true;
  std::vector<Block> blocks;  // drawing order; seed order of execution ordering
  std::vector<Connection> connections;
  std::vector<DataLabel> data_labels;
  Iso7200Data iso_data;
  SheetType sheet_type = SheetType::Main;
  std::uint64_t next_id_counter = 0;  // kept from single-sheet files; new ids never use it

  // ---- Runtime only ----
  std::string file_path = "Untitled";  // path text of single-sheet documents; empty after loading
  std::vector<ValidationIssue> issues;
  bool show_execution_order = false;
  bool show_block_ids = false;
  bool show_signal_types = false;
  bool needs_analysis = true;    // run topology, validation and the duplicate-state check before drawing
  bool needs_validation = true;  // validate again

  static Sheet new_subsystem(std::string name);
  static Sheet new_state_diagram(std::string name);

  friend bool operator==(const Sheet&, const Sheet&) = default;
};

}  // namespace qv
