/*
 * Applies title-block edits to the sheets they reach and decides whether page margins can be
 * accepted. Both margin paths, text typed into a field and values a sheet already holds, end in
 * margins_fit_page, so they share one rule and one closing phrase. Only set_metadata_text and
 * follow_sheet_name write to sheets; the margin functions return a value or a reason and leave
 * storing to the caller.
 */
#include "model/page_setup.h"

#include <array>
#include <cmath>

#include "base/number_format.h"

namespace qv {

namespace {

using Kind = MetadataRow::Kind;
using Scope = MetadataScope;

// The sub title, sheet number and number of sheets rows keep the default null field, so code must
// look at kind before it follows field.
constexpr std::array<MetadataRow, 16> k_metadata_rows{{
    {"Title", Kind::Text, &Iso7200Data::title, Scope::EverySheet},
    {"Sub title", Kind::SubTitle},
    {"Identification number", Kind::Text, &Iso7200Data::identification_number, Scope::MainSheets},
    {"Revision", Kind::Text, &Iso7200Data::revision_index, Scope::EverySheet},
    {"Legal owner", Kind::Text, &Iso7200Data::legal_owner, Scope::EverySheet},
    {"Responsible dept", Kind::Text, &Iso7200Data::responsible_department, Scope::EverySheet},
    {"Creator", Kind::Text, &Iso7200Data::creator, Scope::ActiveSheet},
    {"Approval person", Kind::Text, &Iso7200Data::approval_person, Scope::ActiveSheet},
    {"Date", Kind::Text, &Iso7200Data::date_of_issue, Scope::EverySheet},
    {"Document type", Kind::Text, &Iso7200Data::document_type, Scope::EverySheet},
    {"Document status", Kind::Text, &Iso7200Data::document_status, Scope::EverySheet},
    {"Scale", Kind::Text, &Iso7200Data::scale, Scope::ActiveSheet},
    {"Paper size", Kind::Text, &Iso7200Data::paper_size, Scope::ActiveSheet},
    {"Sheet number", Kind::SheetNumber},
    {"Number of sheets", Kind::NumberOfSheets},
    {"Language", Kind::Text, &Iso7200Data::language_code, Scope::EverySheet},
}};

}  // namespace

std::span<const MetadataRow> metadata_rows() { return k_metadata_rows; }

// The row must be of kind Text, because field is followed without a check.
void set_metadata_text(Project& project, SheetId active, const MetadataRow& row, const std::string& text) {
  const bool from_main = project.sheet(active).sheet_type == SheetType::Main;
  auto reaches = [&](SheetId id, const Sheet& sheet) {
    switch (row.scope) {
      case Scope::EverySheet: return true;
      case Scope::MainSheets: return from_main ? sheet.sheet_type == SheetType::Main : id == active;
      case Scope::ActiveSheet: return id == active;
    }
    return false;
  };
  for (auto& [id, sheet] : project.sheets)
    if (reaches(id, sheet)) sheet.iso_data.*row.field = text;
}

bool follow_sheet_name(Sheet& sheet) {
  if (sheet.iso_data.supplementary_title == sheet.sheet_name) return false;
  sheet.iso_data.supplementary_title = sheet.sheet_name;
  return true;
}

// Judges only the number itself: "-5" is returned, and whether it suits the page is left to
// margins_fit_page.
std::optional<float> margin_from_text(std::string_view text) {
  const std::optional<float> value = parse_f32(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

PageMargins sheet_margins(const Sheet& sheet) {
  return {sheet.margin_left_mm, sheet.margin_right_mm, sheet.margin_top_mm, sheet.margin_bottom_mm};
}

// The comparison is strict: on a page 420 mm wide, left 410 and right 10 add up to 420 and are
// refused, while 409 and 10 leave 1 mm and pass.
bool margins_fit_page(Vec2 page, const PageMargins& margins) {
  for (float m : margins)
    if (!std::isfinite(m) || m < 0) return false;
  // Sums of two finite floats may overflow to infinity, which compares correctly.
  return margins[0] + margins[1] < page.x && margins[2] + margins[3] < page.y;
}

namespace {

// The caller passes the printer so that the page size is written in the same style as the margins
// in its message.
std::string drawing_area_expected(Vec2 page, std::string (*print)(float)) {
  return "expected margins that leave a drawing area on the " + print(page.x) + " × " + print(page.y) + " mm page";
}

std::string debug_text(float v) { return format_debug(v); }
std::string compact_text(float v) { return format_compact(v); }

}  // namespace

std::optional<std::string> margins_refusal(const Sheet& sheet) {
  const PageMargins margins = sheet_margins(sheet);
  const Vec2 page = sheet.area.size();
  if (margins_fit_page(page, margins)) return std::nullopt;
  std::string found = "margins";
  for (std::size_t i = 0; i < margins.size(); ++i) found += (i == 0 ? " " : ", ") + format_debug(margins[i]);
  return "invalid value: " + found + " mm, " + drawing_area_expected(page, debug_text);
}

Result<float> margin_from_field(std::string_view text, std::size_t index, const PageMargins& margins, Vec2 page) {
  static constexpr std::array<const char*, 4> k_names{"left", "right", "top", "bottom"};
  const std::optional<float> value = parse_f32(text);
  // NaN and infinity get their own reasons here; margins_fit_page would refuse them too, but with
  // the drawing-area text.
  if (!value || std::isnan(*value)) return fail("not a number");
  if (std::isinf(*value)) return fail("must be a finite number");
  // The value is tried in a copy beside the other three margins, since a left margin can only be
  // judged together with the right one. An index above 3 makes at() throw.
  PageMargins tried = margins;
  tried.at(index) = *value;
  if (!margins_fit_page(page, tried))
    return fail(std::string(k_names.at(index)) + " margin " + format_compact(*value) + " mm: " +
                drawing_area_expected(page, compact_text));
  return *value;
}

}  // namespace qv
