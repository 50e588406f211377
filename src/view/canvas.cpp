#include "view/canvas.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>
#include <vector>

#include "control/canvas_input.h"
#include "model/hit_test.h"
#include "model/ports.h"
#include "model/primitives/render_primitive.h"
#include "model/render/sheet_renderer.h"
#include "model/topology/sheet_analysis.h"
#include "view/app.h"
#include "view/canvas_context_menu.h"
#include "view/canvas_painter.h"
#include "view/connection_cursor.h"
#include "view/frame_front.h"
#include "view/frame_hooks.h"
#include "view/inline_text_editor.h"
#include "view/theme.h"
#include "view/tool_overlays.h"
#include "view/zoom_controls.h"

namespace qv {

namespace {

// The toolkit's zoom gesture: a factor of e per 200 points of scroll.
constexpr float k_points_per_e_fold = 200.0f;
constexpr Rgba k_preview_label{96, 96, 96, 255};
constexpr const char* k_context_menu_id = "main_canvas_context_menu";

Vec2 to_vec(ImVec2 v) { return {v.x, v.y}; }
Rect to_rect_min_size(ImVec2 min, ImVec2 size) { return {{min.x, min.y}, {min.x + size.x, min.y + size.y}}; }

// The canvas item's pointer gestures of this frame (call right after the item) and the
// frame's keys as the tools' input record. A press on the canvas becomes a drag once it
// travels the toolkit's drag threshold; a drag starts where the button went down, with
// the way travelled so far as its first movement, so a quick drag takes the item it
// was pressed on along with the pointer. A release that never became a drag is a
// click, with the toolkit's count of successive clicks.
CanvasInput read_canvas_input(bool item_clicked, const FrameInput& keys) {
  const ImGuiIO& io = ImGui::GetIO();
  CanvasInput in;
  bool& dragging = *ImGui::GetStateStorage()->GetBoolRef(ImGui::GetID("main_canvas_dragging"));
  const bool active = ImGui::IsItemActive();
  const bool was_dragging = dragging;
  const int button = GImGui->ActiveIdMouseButton;
  if (active && !dragging && button >= 0 && ImGui::IsMouseDragging(button)) dragging = in.drag_started = true;
  in.dragged = active && dragging;
  if (!active && dragging) dragging = false, in.drag_stopped = true;
  in.clicked = item_clicked && !was_dragging;
  in.primary_down = io.MouseDown[ImGuiMouseButton_Left];
  if (ImGui::IsMousePosValid()) in.pointer = to_vec(io.MousePos);
  in.drag_delta = to_vec(io.MouseDelta);
  if (in.drag_started && in.pointer) {
    const Vec2 pressed_at = to_vec(io.MouseClickedPos[button]);
    in.drag_delta = *in.pointer - pressed_at;
    in.pointer = pressed_at;
  }
  constexpr PointerButton k_buttons[] = {PointerButton::Primary, PointerButton::Secondary, PointerButton::Middle};
  const float threshold = io.MouseDragThreshold * io.MouseDragThreshold;
  for (int b = 0; b < 3; ++b)
    if (io.MouseReleased[b])
      in.releases.push_back({k_buttons[b], io.MouseDragMaxDistanceSqr[b] >= threshold ? 0 : io.MouseClickedLastCount[b]});
  in.keys = keys;
  in.other_widget_focused = io.WantTextInput;
  return in;
}

void show_scrollbar(const char* id, const std::optional<ScrollbarThumb>& thumb, float& pan, int axis) {
  if (!thumb) return;
  ImGui::SetCursorScreenPos(ImVec2(thumb->rect.min.x, thumb->rect.min.y));
  ImGui::InvisibleButton(id, ImVec2(std::max(thumb->rect.width(), 1.0f), std::max(thumb->rect.height(), 1.0f)));
  const bool hovered = ImGui::IsItemHovered() || ImGui::IsItemActive();
  if (ImGui::IsItemActive()) pan = drag_scrollbar(pan, ImGui::GetIO().MouseDelta[axis], *thumb);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(thumb->rect.min.x, thumb->rect.min.y),
                                            ImVec2(thumb->rect.max.x, thumb->rect.max.y),
                                            hovered ? IM_COL32(96, 96, 96, 255) : to_imgui(straight_alpha({64, 64, 64, 128})), 4);
}

// Logs the notes of this drawing of the active sheet that its previous drawing did not
// have: all of them when the sheet is first drawn, in each project opened.
void log_new_drawing_notes(App& app, CanvasView& view, std::vector<std::string> notes) {
  if (view.notes_generation != app.project_generation) {
    view.drawing_notes.clear();
    view.notes_generation = app.project_generation;
  }
  std::vector<std::string>& previous = view.drawing_notes[app.active_sheet];
  for (const std::string& note : notes)
    if (std::find(previous.begin(), previous.end(), note) == previous.end()) app.log(note);
  previous = std::move(notes);
}

}  // namespace

void apply_wheel(CanvasView& view, const WheelInput& wheel) {
  if (wheel.command) {
    // The toolkit's zoom gesture, as a pinch would give it.
    if (wheel.lines.y == 0) return;
    const float factor = std::exp(wheel.lines.y * k_points_per_wheel_line / k_points_per_e_fold);
    const Vec2 c = wheel.pointer.value_or(wheel.canvas_size / 2);
    zoom_about(view, factor * view.zoom, c, k_float_epsilon);
    return;
  }
  Vec2 scroll = wheel.lines * k_points_per_wheel_line;
  if (wheel.shift && scroll.x == 0) scroll = {scroll.y, 0};
  if (scroll == Vec2{}) return;
  const bool scrolling_tool = wheel.tool == ToolMode::Selector || wheel.tool == ToolMode::Connection;
  if (scrolling_tool && !wheel.control) {
    view.pan += scroll;
  } else if (wheel.pointer) {
    wheel_zoom(view, scroll.y, *wheel.pointer);
  }
}

std::optional<std::set<ObjectId>> net_under_pointer(const Sheet& sheet, Vec2 pointer) {
  const SignalSource::Driven* driver = nullptr;
  for (const Connection& wire : sheet.connections)
    if (wire.source.driver() && polyline_within(wire.drawn_points, pointer, k_wire_hit_points)) {
      driver = wire.source.driver();
      break;
    }
  if (!driver)
    for (const DataLabel& label : sheet.data_labels)
      if (label.source.driver() && label.screen_bounds.contains(pointer)) {
        driver = label.source.driver();
        break;
      }
  if (!driver) return std::nullopt;
  const DrivenNet driven = collect_wires_of_source(sheet, driver->block_id, driver->port_name);
  std::set<ObjectId> net(driven.wires.begin(), driven.wires.end());
  net.insert(driven.labels.begin(), driven.labels.end());
  net.insert(driver->block_id);
  return net;
}

void draw_placement_preview(SheetPainter& painter, const PendingPlacement& placement, const BlockRegistry& catalogue,
                            Vec2 origin_mm, const Rect& drawing_area, float scale) {
  for (const Block& block : placement.blocks) {
    const std::vector<PrimitiveKind>* primitives = block_symbol(block, catalogue);
    if (!primitives) continue;
    const Vec2 position = sheet_to_screen(origin_mm + block.pos_mm, drawing_area, scale);
    const bool annotation = block.block_type_id == "Annotation";
    for (const PrimitiveKind& p : *primitives)
      render_primitive(p, painter, false, false, std::nullopt, block.parameter_values, position, scale,
                       block.transform, annotation);
  }
  for (const Connection& wire : placement.connections)
    for (std::size_t i = 1; i < wire.points.size(); ++i)
      painter.line_segment(sheet_to_screen(origin_mm + wire.points[i - 1], drawing_area, scale),
                           sheet_to_screen(origin_mm + wire.points[i], drawing_area, scale), wire.stroke_width * scale,
                           k_preview_grey);
  for (const DataLabel& label : placement.data_labels) {
    const Vec2 q = sheet_to_screen(origin_mm + label.pos_mm, drawing_area, scale);
    painter.circle_filled(q, scale, k_preview_label);
    const float gap = 2 * scale;
    Vec2 at = q;
    TextAnchor anchor;
    switch (label.orientation) {
      case Direction::Up: at = q - Vec2{0, gap}, anchor = {HAlign::Center, VAlign::Bottom}; break;
      case Direction::Down: at = q + Vec2{0, gap}, anchor = {HAlign::Center, VAlign::Top}; break;
      case Direction::Left: at = q - Vec2{gap, 0}, anchor = {HAlign::Right, VAlign::Center}; break;
      case Direction::Right: at = q + Vec2{gap, 0}, anchor = {HAlign::Left, VAlign::Center}; break;
    }
    painter.text(at, anchor, label.name, {FontFamily::Monospace, 3 * scale}, k_preview_label, 0);
  }
}

void show_canvas(CanvasView& view, Sheet& sheet, App& app, SheetNumbering numbering, OutputTiming timing,
                 const FrameInput& keys) {
  ImGuiIO& io = ImGui::GetIO();

  // 1. The rest of the panel, sensing clicks and drags of all three buttons.
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
  const Rect canvas = to_rect_min_size(corner, size);
  const bool item_clicked = ImGui::InvisibleButton("main_canvas", size,
                                                   ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                                       ImGuiButtonFlags_MouseButtonMiddle);
  ImGui::SetItemAllowOverlap();
  const CanvasInput input = read_canvas_input(item_clicked, keys);
  // While a file panel or a question waits, the canvas takes no click, drag, wheel or
  // key: the backdrop over it sees to later frames, this to the frame the dialog opened in.
  const bool open = !dialog_pending(app);
  const bool hovered = open && ImGui::IsItemHovered();
  const bool dragged = open && ImGui::IsItemActive();
  const bool secondary_click = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  const std::optional<Vec2> pointer =
      ImGui::IsMousePosValid() ? std::optional<Vec2>(to_vec(io.MousePos)) : std::nullopt;
  const bool command = io.KeyCtrl;
  const bool control = io.KeySuper;  // the Control key's stand-in
  const bool gui_dark = visuals_are_dark(ImGui::GetStyle());
  const bool canvas_dark = canvas_theme_is_dark(app.settings, gui_dark);

  // 2, 3. Wheel, trackpad and the zoom gesture.
  if (hovered)
    apply_wheel(view, {{io.MouseWheelH, io.MouseWheel},
                       command,
                       control,
                       io.KeyShift,
                       app.tool_mode,
                       pointer ? std::optional<Vec2>(*pointer - canvas.min) : std::nullopt,
                       canvas.size()});

  // 4. Panning by drag: the middle button always, the primary one with the Pan tool or Control.
  if (dragged) {
    const Vec2 delta = to_vec(io.MouseDelta);
    if (ImGui::IsMouseDown(ImGuiMouseButton_Middle))
      view.pan += delta;
    else if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && (control || app.tool_mode == ToolMode::Pan))
      view.pan += delta;
  }
  if (hovered) {
    if (app.tool_mode == ToolMode::Pan || control)
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    else if (app.tool_mode == ToolMode::Connection)
      show_connection_cursor(app, canvas_dark);
  }

  // 5. Scale and pan limits.
  const float scale = view.scale();
  const float mm_per_point = view.mm_per_point();
  view.content_size = sheet.area.size() * scale;
  view.pan = clamped_pan(view.pan, canvas, view.content_size,
                         {app.properties_rect, app.analysis_console_docked ? app.console_rect : std::nullopt,
                          app.toolbar_rect},
                         view.top_slack);
  view.top_slack = std::clamp(view.pan.y, 0.0f, view.top_slack);  // scrolled up: the room goes

  // 6. A timed highlight ends.
  if (app.highlight_expiry && std::chrono::steady_clock::now() >= *app.highlight_expiry) {
    app.usage_highlights.clear();
    app.highlight_expiry.reset();
  }

  // 7. A point asked to be brought to the middle (clamped again next frame).
  if (app.centre_request) {
    app.centre_request = false;
    view.pan = centred_pan(canvas, sheet, app.centre_point, scale);
  }

  // 8. Input of the tools.
  const Rect drawing_area = drawing_area_on_screen(canvas, view, sheet);
  if (open) handle_canvas_input(app, sheet, input, drawing_area, mm_per_point);

  // 9. The net under the pointer while Ctrl is held.
  std::optional<std::set<ObjectId>> net;
  if (hovered && command && app.tool_mode == ToolMode::Selector && pointer) net = net_under_pointer(sheet, *pointer);
  if (net) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    app.usage_highlights = std::move(*net);
  } else if (!app.show_search && !app.show_find_usages && !app.highlight_expiry) {
    app.usage_highlights.clear();
  }

  // 10–12. The sheet, the tool overlays and the blocks waiting for placement.
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->PushClipRect(corner, ImVec2(canvas.max.x, canvas.max.y), true);
  {
    CanvasPainter painter(draw_list, painter_colors(active_canvas_colors(app.settings, gui_dark)),
                          app.settings.grid_style, scale, app.fonts);
    const std::optional<ObjectId> editing =
        app.edit_active && app.edit_target.value != 0 ? std::optional<ObjectId>(app.edit_target) : std::nullopt;
    std::vector<InputCallout> callouts;
    for (const UnconnectedInput& unconnected : app.unconnected_inputs)
      if (unconnected.sheet == app.active_sheet)
        callouts.push_back({unconnected.block, unconnected.port, "not connected"});
    std::vector<ErrorCallout> refusals;
    for (const BlockMark& mark : app.refusal_marks)
      if (mark.sheet == app.active_sheet) refusals.push_back({mark.block, mark.input, mark.text});
    std::vector<std::string> notes;
    const RenderContext context{app.block_registry, app.hardware, app.selection, app.usage_highlights, editing,
                                callouts, refusals, &notes};
    render_sheet(painter, sheet, context, numbering, timing, {canvas.min + view.pan, scale, mm_per_point});
    log_new_drawing_notes(app, view, std::move(notes));
    const bool on_port = draw_tool_overlays(app, sheet, painter, drawing_area, scale, mm_per_point, pointer);
    if (on_port && hovered) show_connection_cursor(app, canvas_dark);
    if (app.pending_placement && pointer) {
      const Vec2 origin = screen_to_sheet(*pointer, drawing_area, mm_per_point) - app.pending_placement->offset;
      draw_placement_preview(painter, *app.pending_placement, app.block_registry, origin, drawing_area, scale);
    }
  }

  // 13. Scrollbars where the sheet does not fit.
  show_scrollbar("main_canvas_scrollbar_thumb_vertical", vertical_scrollbar(canvas, view.content_size.y, view.pan.y),
                 view.pan.y, 1);
  show_scrollbar("main_canvas_scrollbar_thumb_horizontal",
                 horizontal_scrollbar(canvas, view.content_size.x, view.pan.x), view.pan.x, 0);
  draw_list->PopClipRect();

  // 14. The context menu, at the position of the secondary click that opened it.
  if (secondary_click && pointer) app.context_menu_pos = *pointer;
  if (app.tool_mode == ToolMode::Selector) {
    if (secondary_click) ImGui::OpenPopup(k_context_menu_id);
    if (ImGui::BeginPopup(k_context_menu_id)) {
      show_canvas_context_menu(app, sheet);
      ImGui::EndPopup();
    }
  }

  // 15. Zoom controls in the bottom-right corner.
  show_zoom_controls(canvas, view, app.toolbar_rect);

  // 16. The in-place text editor of annotation blocks.
  show_inline_text_editor(app, sheet, drawing_area, scale);
}

}  // namespace qv
