#include "model/page_setup.h"

#include <array>
#include <cmath>

#include "base/number_format.h"

namespace qv {

namespace {

using Kind = MetadataRow::Kind;
using Scope = MetadataScope;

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

std::optional<float> margin_from_text(std::string_view text) {
  const std::optional<float> value = parse_f32(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace qv
