// One sheet drawn onto the recording painter with the small model catalogue (Gain is
// entry 0, Annotation entry 4), for the renderer's tests.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "hardware/hardware_registry.h"
#include "model/catalogue_fixture.h"
#include "model/primitives/recording_painter.h"
#include "model/render/sheet_renderer.h"

namespace qv::test {

using Kind = PaintOp::Kind;

// Tests change the public members freely between draws. The sheet is drawn in place, so what a
// drawing records on it, such as block bounds or a cleared analysis request, carries over to the
// next draw.
struct SheetFixture {
  BlockRegistry catalogue = model_catalogue();
  HardwareRegistry hardware;
  Selection selection;
  std::set<ObjectId> highlights;
  std::optional<ObjectId> editing;
  Sheet sheet = bare_sheet();
  OutputTiming timing = OutputTiming::Immediate;
  SheetNumbering numbering;

  // A sheet without the frame and title block, so that tests see only their objects.
  static Sheet bare_sheet() {
    // Everything else keeps its default, the pending analysis request included; a test that sets
    // its own issues clears that request first.
    Sheet s;
    s.show_iso_5457 = false;
    s.show_iso_7200 = false;
    return s;
  }

  // `type` is an index into the catalogue's block types. The returned reference points into the
  // vector, so adding another block may invalidate it.
  Block& add_block(std::size_t type, Vec2 pos, std::uint64_t id) {
    sheet.blocks.push_back(Block::new_block(ObjectId{id}, catalogue.block_types, type, pos.x, pos.y));
    return sheet.blocks.back();
  }
  Connection& add_wire(std::vector<Vec2> points, std::uint64_t id, Rgba color = {0, 0, 0, 255}) {
    Connection c;
    c.id = ObjectId{id};
    c.points = std::move(points);
    c.stroke_color = color;
    sheet.connections.push_back(c);
    return sheet.connections.back();
  }
  DataLabel& add_label(std::string name, Vec2 pos, Direction orientation, std::uint64_t id) {
    DataLabel l;
    l.id = ObjectId{id};
    l.name = std::move(name);
    l.pos_mm = pos;
    l.orientation = orientation;
    sheet.data_labels.push_back(l);
    return sheet.data_labels.back();
  }
  // Built anew for each draw, so a changed selection or edited block takes effect at once.
  RenderContext context() const { return {catalogue, hardware, selection, highlights, editing}; }
  // Earlier operations are dropped first, so counts and indices refer to one drawing. `scale` is
  // painter units per mm and must not be zero, as its inverse is passed too: 2 gives 0.5.
  void draw(RecordingPainter& painter, float scale, Vec2 origin = {}) {
    painter.ops.clear();
    render_sheet(painter, sheet, context(), numbering, timing, {origin, scale, 1 / scale});
  }
  // The same, the drawing's notes going to `notes`.
  void draw(RecordingPainter& painter, float scale, std::vector<std::string>* notes) {
    // Only the operations are cleared; a test that draws twice empties `notes` itself.
    painter.ops.clear();
    RenderContext c = context();
    c.notes = notes;
    render_sheet(painter, sheet, c, numbering, timing, {{}, scale, 1 / scale});
  }
};

// Copies in drawing order, so the result outlives the next draw and an index tells what was
// painted first.
inline std::vector<PaintOp> ops_of(const RecordingPainter& p, Kind kind) {
  std::vector<PaintOp> out;
  std::copy_if(p.ops.begin(), p.ops.end(), std::back_inserter(out), [&](const PaintOp& o) { return o.kind == kind; });
  return out;
}

inline std::size_t count(const RecordingPainter& p, Kind kind) { return ops_of(p, kind).size(); }

}  // namespace qv::test
