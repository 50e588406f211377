// The rules behind the "Sheet Properties" window, free of the GUI: the rows of the
// title-block section with how far a change of each reaches, and the texts that the
// margin fields accept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/project.h"

namespace qv {

// ---- Title-block rows ----

// How far a change of a title-block text reaches from the edited sheet.
enum class MetadataScope : std::uint8_t {
  EverySheet,   // every sheet of the project
  MainSheets,   // every Main sheet when the edited sheet is Main, else that sheet only
  ActiveSheet,  // the edited sheet only
};

// One row of the "Document Metadata (ISO 7200)" section.
struct MetadataRow {
  enum class Kind : std::uint8_t {
    Text,           // an editable text of Iso7200Data
    SubTitle,       // the sheet name, which the stored supplementary title follows
    SheetNumber,    // the sheet's position in its numbering, read-only
    NumberOfSheets  // the count of its numbering, read-only
  };
  std::string_view label;
  Kind kind = Kind::Text;
  std::string Iso7200Data::*field = nullptr;  // Text rows
  MetadataScope scope = MetadataScope::ActiveSheet;
};

// The rows in the order the window shows them.
std::span<const MetadataRow> metadata_rows();

// Stores `text` in the field of the Text row `row` on every sheet its scope reaches
// from sheet `active`, in project order.
void set_metadata_text(Project& project, SheetId active, const MetadataRow& row, const std::string& text);

// Makes the stored supplementary title equal to the sheet name; false when it was already.
bool follow_sheet_name(Sheet& sheet);

// ---- Margins ----

// The margin that a text typed into a margin field gives: the whole text read as a
// 32-bit float, when that is a finite number ("abc", "nan" and "inf" give none).
std::optional<float> margin_from_text(std::string_view text);

// Margins in millimetres, in the order of the fields: left, right, top, bottom.
using PageMargins = std::array<float, 4>;
PageMargins sheet_margins(const Sheet& sheet);
// Whether `margins` leave a drawing area on a page `page` millimetres large: each is
// finite and at least 0, left + right stays below the width and top + bottom below
// the height. The margin fields and the project file refuse margins that do not.
bool margins_fit_page(Vec2 page, const PageMargins& margins);
// Why the sheet's margins are refused, as a reading error says it; none when they fit.
std::optional<std::string> margins_refusal(const Sheet& sheet);
// The margin field `index` (0 left, 1 right, 2 top, 3 bottom) of a sheet whose margins
// are `margins` on a page `page` millimetres large takes the text typed into it, or
// refuses it with the reason: "not a number", "must be a finite number", or the margin
// with the reading error's reason ("left margin 410 mm: expected margins that leave a
// drawing area on the 420 × 297 mm page").
Result<float> margin_from_field(std::string_view text, std::size_t index, const PageMargins& margins, Vec2 page);

}  // namespace qv
