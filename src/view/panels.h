// The drawing half of the frame: the look of the toolkit, the strips at the top, the
// central panel with the canvas, and the floating windows and dialogs in their fixed
// order, with their opening flags, places, sizes and docking.
#pragma once

#include <optional>

#include <imgui.h>

#include "base/geometry.h"
#include "model/selection.h"
#include "view/app.h"

namespace qv {

// The look of this frame (applied to the toolkit's style by apply_frame_style).
struct FrameLook {
  bool dark = false;
  ImU32 panel_fill = 0;  // strips' and central panel's background
  ImU32 modal_fill = 0;  // About and settings windows
};

// Sets this frame's widget colours, window corner radius and panel fill.
FrameLook apply_frame_style();

// Draws the whole frame after the dispatch, in order.
void draw_frame(App& app, FrameIo& io);

// ---- Pieces of the order, kept apart for reading and testing ----

// The update strip (while there is an update), the sheet tab strip and the project
// strip, top down; returns the y below them.
float show_top_strips(App& app, const FrameLook& look);

enum class PropertyWindow { None, Sheet, Block, Label };
// Nothing selected: the sheet's; one block (with any wires): the block's; one data
// label alone: the label's; anything else: none.
PropertyWindow property_window_for(const Selection& selection);

// Top-left corner of the docked Analysis Console on `screen`: centred, 380 points above
// a line 40 points over the toolbar drawn this frame (else 100 over the bottom).
Vec2 console_dock_position(const Rect& screen, std::optional<float> console_width,
                           std::optional<Rect> toolbar_this_frame);

// Where the docked Analysis Console lies whole within `area` (the main window below the
// menu bar): below the strips (down to `strips_bottom`) and above the line of
// console_dock_position when at least k_console_least_height lies between them; else
// down to the window's bottom; else the lowest k_console_least_height of the area.
inline constexpr float k_console_least_height = 180;
Rect console_dock_area(const Rect& area, float strips_bottom, std::optional<Rect> toolbar_this_frame);

// The windows of the frame (view/frame_windows.cpp).
void show_toolbar_window(App& app, const FrameLook& look, bool& drawn);
void run_validation_step(App& app);
void show_property_window(App& app);
void show_analysis_console_window(App& app, bool toolbar_drawn);
void show_terminal_window(App& app, FrameIo& io);
void pace_repaints(const App& app, FrameIo& io);
void show_about_window(App& app, const FrameLook& look);
void show_settings_window_frame(App& app, const FrameLook& look, const FrameInput& input);
void show_confirmation_window(App& app);
void show_chip_mismatch_window(App& app);
// "Which board should this window program?" while Program waits for the answer.
void show_probe_choice_window(App& app);
// The question of a Save over a project file changed on disk, while it waits for its
// answer, over its own dimmed backdrop.
void show_changed_file_window(App& app);
// The last step: the "Unsaved Changes" question while it is open, then the window's
// close request (`close`: asked for in, whether the window closes out).
void show_unsaved_changes_and_close_request(App& app, bool& close);

// A colour with each channel, alpha included, × `factor`, rounded, at most 255.
ImU32 scaled_color(ImVec4 color, float factor);

inline Rect to_rect(ImVec2 min, ImVec2 size) { return {{min.x, min.y}, {min.x + size.x, min.y + size.y}}; }

}  // namespace qv
