// Sizes of the marks and lines of a sheet drawing, in millimetres. The renderer
// multiplies each by its scale, on the canvas and on paper alike, so a badge or a frame
// line takes the same millimetres on both and grows with the zoom like the drawing.
// The values keep the looks the canvas had at 100 % zoom, where a screen point is
// 25.4 / 96 = 0.2646 mm. Only the grid, which paper never shows, stays in screen points.
#pragma once

namespace qv::sheet_mm {

// Lines of the page.
inline constexpr float k_wide_line = 0.5f;   // drawing-area border, title-block outline
inline constexpr float k_thin_line = 0.25f;  // zoned border, zone ticks, title-block cells

// Badges and tags: a text on a rounded box whose padding surrounds it on every side.
inline constexpr float k_badge_radius = 0.5f;
inline constexpr float k_id_text = 2.6f;  // block id
inline constexpr float k_id_padding = 0.8f;
inline constexpr float k_order_text = 3.2f;  // execution order
inline constexpr float k_order_padding = 1.05f;
inline constexpr float k_tag_text = 2.9f;  // hardware access tags
inline constexpr float k_tag_padding = 0.8f;
inline constexpr float k_tag_gap = 0.5f;       // between stacked tags
inline constexpr float k_tag_outline = 0.4f;   // of a write flushed later

// The key to the access tags, in the drawing area's top-left corner.
inline constexpr float k_legend_text_size = 2.9f;
inline constexpr float k_legend_inset = 1.6f;  // from the drawing area's corner
inline constexpr float k_legend_padding = 2.1f;
inline constexpr float k_legend_height = 25.4f;
inline constexpr float k_legend_radius = 1.05f;
inline constexpr float k_legend_first_row = 6.35f;  // from the box's top
inline constexpr float k_legend_row_pitch = 4.2f;
inline constexpr float k_legend_swatch = 2.9f;
inline constexpr float k_legend_text_x = 6.6f;  // from the box's left edge
inline constexpr float k_legend_swatch_column = 4.5f;  // what a row needs besides its text

// The outline of a highlighted block, just outside its symbol.
inline constexpr float k_highlight_gap = 0.5f;
inline constexpr float k_highlight_radius = 1.05f;
inline constexpr float k_highlight_line = 0.5f;

// The background box of a data label's name.
inline constexpr float k_label_box_margin = 0.25f;
inline constexpr float k_label_box_radius = 1.3f;

}  // namespace qv::sheet_mm
