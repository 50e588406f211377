// The rules behind the "Sheet Properties" window, free of the GUI: the rows of the
// title-block section with how far a change of each reaches, and the texts that the
// margin fields accept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace qv
