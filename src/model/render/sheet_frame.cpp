// The ISO 5457 zoned border and the ISO 7200 title block. Lengths are millimetres
// times the scale; zones are 50 mm from the drawing area's top-left corner.
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"
#include "model/render/sheet_extras.h"
#include "model/render/sheet_sizes.h"

namespace qv {

namespace {

constexpr float k_zone_mm = 50;
constexpr float k_band_mm = 4;          // between the drawing-area border and the outer border
constexpr float k_max_zoned_mm = 10000;  // beyond this (or not finite) no zone marks
constexpr float k_title_block_width_mm = 180;
constexpr float k_title_block_height_mm = 27;
// A value keeps 1 mm from its cell's sides. One too wide is set smaller down to the
// height of the cells' labels, the smallest text the block already shows; below that
// it is cut and ends in an ellipsis.
constexpr float k_value_margin_mm = 1;
constexpr float k_min_value_size_mm = 2;
constexpr std::string_view k_ellipsis = "\u2026";

// The drawing area's size in millimetres, as drawing_area_rect lays it out. Zones are
// counted from it rather than from painter units, where a scale such as 2.83465 would
// round a whole number of zones down at their boundaries.
Vec2 drawing_area_mm(const Sheet& sheet) {
  const Vec2 size = sheet.area.size();
  return {size.x - sheet.margin_right_mm - sheet.margin_left_mm, size.y - sheet.margin_bottom_mm - sheet.margin_top_mm};
}

// A side that zone marks can count along: past 10,000 mm (or not finite) the counts
// would be meaningless and the loops unbounded.
bool zoned_length(float mm) { return std::isfinite(mm) && mm > 0 && mm <= k_max_zoned_mm; }

// trunc(mm / 50) as a count; the length is bounded before.
int whole_zones(float mm) { return static_cast<int>(std::trunc(mm / k_zone_mm)); }

void draw_zone_marks(SheetPainter& painter, const Rect& a, Vec2 size_mm, float z, Rgba line) {
  const FontKind font{FontFamily::Monospace, 4 * z};
  const TextAnchor centre{HAlign::Center, VAlign::Center};
  const float zone = k_zone_mm * z, half = zone / 2, band = k_band_mm * z, mid = band / 2;
  const float thin = sheet_mm::k_thin_line * z;

  const int columns = whole_zones(size_mm.x + 21);
  for (int k = 0; k < columns; ++k) {
    const float x = a.min.x + zone * static_cast<float>(k) + half;
    const std::string number = std::to_string(k + 1);
    painter.text({x, a.min.y - mid}, centre, number, font, line);
    painter.text({x, a.max.y + mid}, centre, number, font, line);
  }
  const int column_ticks = whole_zones(size_mm.x);
  for (int k = 0; k < column_ticks; ++k) {
    const float x = a.min.x + zone * static_cast<float>(k + 1);
    painter.line_segment({x, a.min.y - band}, {x, a.min.y}, thin, line);
    painter.line_segment({x, a.max.y}, {x, a.max.y + band}, thin, line);
  }

  const int rows = whole_zones(size_mm.y + 21);
  for (int k = 0; k < rows; ++k) {
    const float y = a.min.y + zone * static_cast<float>(k) + half;
    std::string letter;
    append_utf8(letter, static_cast<char32_t>(U'A' + k));
    painter.text({a.min.x - mid, y}, centre, letter, font, line);
    painter.text({a.max.x + mid, y}, centre, letter, font, line);
  }
  const int row_ticks = whole_zones(size_mm.y);
  for (int k = 0; k < row_ticks; ++k) {
    const float y = a.min.y + zone * static_cast<float>(k + 1);
    painter.line_segment({a.min.x - band, y}, {a.min.x, y}, thin, line);
    painter.line_segment({a.max.x, y}, {a.max.x + band, y}, thin, line);
  }
}

void draw_iso_5457_frame(SheetPainter& painter, const Sheet& sheet, const Rect& area, float z, Rgba line) {
  painter.rect_stroke(area.expanded(k_band_mm * z), 0, sheet_mm::k_thin_line * z, line, StrokePlacement::Centred);
  const Vec2 size = drawing_area_mm(sheet);
  if (zoned_length(size.x) && zoned_length(size.y)) draw_zone_marks(painter, area, size, z, line);
}

// One cell of the title block: its label, where it lies (millimetres from the block's
// top-left corner) and the height of its value's text.
struct TitleCell {
  std::string_view label;
  float x0, x1, y0, y1;
  float value_size_mm;
};

constexpr std::array<TitleCell, 16> k_title_cells{{
    {"Responsible dep.", 0, 36, 0, 7, 2.5f},
    {"Technical reference", 36, 72, 0, 7, 2.5f},
    {"Creator", 72, 108, 0, 7, 2.5f},
    {"Approval person", 108, 144, 0, 7, 2.5f},
    {"Scale", 144, 156, 0, 7, 2.5f},
    {"Size", 156, 168, 0, 7, 2.5f},
    {"Lang", 168, 180, 0, 7, 2.5f},
    {"Legal owner", 0, 50, 7, 27, 3.5f},
    {"Document type", 50, 95, 7, 17, 3.5f},
    {"Document status", 95, 140, 7, 17, 3.5f},
    {"Title", 50, 108.5f, 17, 27, 4},
    {"Supplementary title", 108.5f, 140, 17, 27, 3.5f},
    {"Identification number", 140, 180, 7, 17, 4},
    {"Rev.", 140, 148, 17, 27, 2.5f},
    {"Date of issue", 148, 172, 17, 27, 2.5f},
    {"Sheet", 172, 180, 17, 27, 2.5f},
}};

// The longest start of `text`, whole characters, that fits `width` with an ellipsis
// after it; the ellipsis alone when none does.
std::string cut_with_ellipsis(SheetPainter& painter, std::string_view text, FontKind font, float width) {
  std::vector<std::size_t> ends;  // byte offsets after each character
  for (std::size_t i = 0; i < text.size();) {
    next_code_point(text, i);
    ends.push_back(i);
  }
  auto candidate = [&](std::size_t characters) {
    std::string out(text.substr(0, characters == 0 ? 0 : ends[characters - 1]));
    out += k_ellipsis;
    return out;
  };
  std::size_t low = 0, high = ends.size();  // candidate(low) is taken when nothing longer fits
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (painter.text_size(candidate(mid), font).x <= width)
      low = mid;
    else
      high = mid - 1;
  }
  return candidate(low);
}

// A value as it fits `width`: its size, then its text. A note on what changed, naming
// the cell by `label`, goes to `notes`.
std::pair<std::string, float> fit_value(SheetPainter& painter, std::string value, float size, float width, float z,
                                        std::string_view label, std::vector<std::string>* notes) {
  const float natural = painter.text_size(value, {FontFamily::Monospace, size}).x;
  if (natural <= width) return {std::move(value), size};
  const float fitted = size * width / natural;  // texts widen in proportion to their size
  if (fitted >= k_min_value_size_mm * z) {
    if (notes)
      notes->push_back("# Title block: " + std::string(label) + " set at " + format_fixed(fitted / z, 1) +
                       " mm instead of " + format_positional(size / z) + " mm to fit its cell.");
    return {std::move(value), fitted};
  }
  const float smallest = k_min_value_size_mm * z;
  std::string cut = cut_with_ellipsis(painter, value, {FontFamily::Monospace, smallest}, width);
  if (notes)
    notes->push_back("# Title block: " + std::string(label) + " \"" + value + "\" does not fit its cell; shown as \"" +
                     cut + "\".");
  return {std::move(cut), smallest};
}

void draw_iso_7200_title_block(SheetPainter& painter, const Sheet& sheet, const Rect& area, float z,
                               SheetNumbering numbering, Rgba line, std::vector<std::string>* notes) {
  const Iso7200Data& d = sheet.iso_data;
  const std::string sheet_text = std::to_string(numbering.position) + "/" + std::to_string(numbering.count);
  // Values in the order of the cells. The sheet's name and the caller's numbering
  // stand in for the stored supplementary title and sheet numbers.
  const std::array<std::string_view, 16> values{
      d.responsible_department, "", d.creator, d.approval_person, d.scale, d.paper_size, d.language_code,
      d.legal_owner, d.document_type, d.document_status, d.title, sheet.sheet_name, d.identification_number,
      d.revision_index, d.date_of_issue, sheet_text};

  const Vec2 top_left = area.max - Vec2{k_title_block_width_mm * z, k_title_block_height_mm * z};
  const Rect block{top_left, area.max};
  painter.rect_filled(block, 0, painter.background_color());
  painter.rect_stroke(block, 0, sheet_mm::k_wide_line * z, line, StrokePlacement::Centred);

  const FontKind label_font{FontFamily::Monospace, 2 * z};
  for (std::size_t i = 0; i < k_title_cells.size(); ++i) {
    const TitleCell& c = k_title_cells[i];
    const Rect cell{top_left + Vec2{c.x0, c.y0} * z, top_left + Vec2{c.x1, c.y1} * z};
    painter.rect_stroke(cell, 0, sheet_mm::k_thin_line * z, line, StrokePlacement::Centred);
    painter.text(cell.min + Vec2{z, z}, {HAlign::Left, VAlign::Top}, c.label, label_font, line);
    std::string value = one_line(values[i]);  // a cell is one line high
    if (value.empty()) continue;
    const auto [shown, size] = fit_value(painter, std::move(value), c.value_size_mm * z,
                                         cell.width() - 2 * k_value_margin_mm * z, z, c.label, notes);
    const Vec2 centre = cell.center();
    painter.text({centre.x, centre.y + z}, {HAlign::Center, VAlign::Center}, shown, {FontFamily::Monospace, size},
                 line);
  }
}

}  // namespace

void draw_frame_and_title_block(SheetPainter& painter, const Sheet& sheet, const Rect& area, float scale,
                                SheetNumbering numbering, std::vector<std::string>* notes) {
  const Rgba line = painter.line_color();
  if (sheet.show_iso_5457) draw_iso_5457_frame(painter, sheet, area, scale, line);
  if (sheet.show_iso_7200) draw_iso_7200_title_block(painter, sheet, area, scale, numbering, line, notes);
}

}  // namespace qv
