/*
 * Checks the sheet metadata and page margins that can be edited: which sheets an edit reaches, how
 * sub title and sheet numbers follow from other data, and which margins are accepted. An edit
 * starts at one sheet, and the row's scope together with the type of that sheet decides how far it
 * spreads. Margins pass two stages, first from text to a finite number, then against the page, and
 * only the second turns negative values away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model/page_setup.h"

namespace qv {
namespace {

// Two Main sheets, a subsystem and a state diagram, in that order.
struct FourSheets {
  Project project;
  // This initializer reads project, which therefore has to be declared before it.
  SheetId main = project.main_sheet_id;
  SheetId second_main, subsystem, diagram;

  FourSheets() {
    Sheet aux;
    aux.sheet_name = "Aux";
    // Sheets are visited in the order they were added, and the expected name lists below rely on
    // that. A default Sheet counts as a Main sheet.
    second_main = project.add_sheet(aux);
    subsystem = project.add_sheet(Sheet::new_subsystem("Motor"));
    diagram = project.add_sheet(Sheet::new_state_diagram("Modes"));
  }

  // The names of the sheets whose `row` field holds `text`.
  std::vector<std::string> holding(const MetadataRow& row, const std::string& text) const {
    std::vector<std::string> names;
    for (const auto& [id, sheet] : project.sheets)
      if (sheet.iso_data.*row.field == text) names.push_back(sheet.sheet_name);
    return names;
  }
};

TEST(PageSetup, RowsInWindowOrder) {
  std::vector<std::string_view> labels;
  for (const MetadataRow& r : metadata_rows()) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string_view>{"Title", "Sub title", "Identification number", "Revision",
                                                    "Legal owner", "Responsible dept", "Creator", "Approval person",
                                                    "Date", "Document type", "Document status", "Scale", "Paper size",
                                                    "Sheet number", "Number of sheets", "Language"}));
}

TEST(PageSetup, EachTextRowReachesTheSheetsOfItsScope) {
  const std::vector<std::string> every{"Main", "Aux", "Motor", "Modes"};
  const std::vector<std::string> mains{"Main", "Aux"};
  const std::map<std::string_view, std::vector<std::string>> from_main{
      {"Title", every},          {"Identification number", mains}, {"Revision", every},
      {"Legal owner", every},    {"Responsible dept", every},      {"Creator", {"Main"}},
      {"Approval person", {"Main"}}, {"Date", every},              {"Document type", every},
      {"Document status", every}, {"Scale", {"Main"}},             {"Paper size", {"Main"}},
      {"Language", every}};
  for (const MetadataRow& r : metadata_rows()) {
    // Rows of another kind are skipped; "Sub title", "Sheet number" and "Number of sheets" have no
    // entry in the map. A row that becomes Text needs one, or the assertion below fails.
    if (r.kind != MetadataRow::Kind::Text) continue;
    ASSERT_TRUE(from_main.contains(r.label)) << r.label;
    {
      // A new project for each edit keeps text written for an earlier row or sheet from being
      // counted.
      FourSheets f;
      set_metadata_text(f.project, f.main, r, "edited");
      EXPECT_EQ(f.holding(r, "edited"), from_main.at(r.label)) << r.label << " from a Main sheet";
    }
    {
      FourSheets f;
      set_metadata_text(f.project, f.subsystem, r, "edited");
      // From a subsystem sheet only the EverySheet scope spreads. The identification number, which
      // reaches both Main sheets when edited on one of them, stays on "Motor" here.
      const bool every_sheet = r.scope == MetadataScope::EverySheet;
      EXPECT_EQ(f.holding(r, "edited"), every_sheet ? every : std::vector<std::string>{"Motor"})
          << r.label << " from a subsystem sheet";
    }
  }
}

TEST(PageSetup, SubTitleFollowsTheSheetName) {
  Sheet sheet = Sheet::new_subsystem("Motor");
  // The result tells whether the sub title changed, so a second call without a rename returns
  // false.
  EXPECT_TRUE(follow_sheet_name(sheet));
  EXPECT_EQ(sheet.iso_data.supplementary_title, "Motor");
  EXPECT_FALSE(follow_sheet_name(sheet));
  sheet.sheet_name = "Pump";
  EXPECT_TRUE(follow_sheet_name(sheet));
  EXPECT_EQ(sheet.iso_data.supplementary_title, "Pump");
}

TEST(PageSetup, SheetsAreNumberedWithinTheirIdentificationAndTitle) {
  Project project;
  const SheetId first = project.main_sheet_id;
  const SheetId other = project.add_sheet(Sheet::new_subsystem("Wiring"));
  const SheetId second = project.add_sheet(Sheet::new_subsystem("Motor"));
  project.sheet(other).iso_data.title = "Harness";
  // The pair is the sheet's position and the count within its group. "Wiring" lies between the
  // other two but has its own title, so "Motor" is 2 of 2 and not 3 of 3.
  EXPECT_EQ(project.sheet_numbering(first), (SheetNumbering{1, 2}));
  EXPECT_EQ(project.sheet_numbering(second), (SheetNumbering{2, 2}));
  EXPECT_EQ(project.sheet_numbering(other), (SheetNumbering{1, 1}));
  // The identification number counts as much as the title.
  project.sheet(second).iso_data.identification_number = "1002";
  EXPECT_EQ(project.sheet_numbering(first), (SheetNumbering{1, 1}));
}

TEST(PageSetup, MarginTextsThatGiveAValue) {
  const struct {
    const char* text;
    float value;
  } cases[] = {{"20", 20}, {"12.5", 12.5f}, {"1e1", 10}, {"-3", -3}, {".5", 0.5f}, {"0", 0}};
  // A negative number is still a value at this stage; margins_fit_page rejects it later.
  for (const auto& c : cases) EXPECT_EQ(margin_from_text(c.text), c.value) << c.text;
}

TEST(PageSetup, MarginTextsThatAreIgnored) {
  // The whole text has to be a finite number that fits a float, whose limit is about 3.4e38, so
  // 1e39 fails. Blanks are not trimmed and units are not read.
  for (const char* text : {"abc", "", "nan", "NaN", "inf", "-infinity", "1e39", " 5", "5mm"})
    EXPECT_EQ(margin_from_text(text), std::nullopt) << '"' << text << '"';
}

TEST(PageSetup, MarginsMustLeaveADrawingArea) {
  const float inf = std::numeric_limits<float>::infinity();
  // The first two margins are taken from the width, the last two from the height: 209.5 + 209.5
  // leaves 1 mm of 420, while 287 + 10 uses up all of 297. Comparing sums is not enough, since a
  // far negative margin would seem to leave plenty of room and 3e38 twice overflows to infinity.
  const struct {
    const char* label;
    PageMargins margins;
    bool fits;
  } cases[] = {
      {"the defaults", {20, 10, 10, 10}, true},
      {"none", {0, 0, 0, 0}, true},
      {"a millimetre left across", {209.5f, 209.5f, 10, 10}, true},
      {"nothing left across", {210, 210, 10, 10}, false},
      {"nothing left down", {20, 10, 287, 10}, false},
      {"larger than the page", {20, 10, 10, 1e30f}, false},
      {"negative", {-5, 10, 10, 10}, false},
      {"far negative", {-1e30f, 10, 10, 10}, false},
      {"two halves that overflow", {3e38f, 3e38f, 10, 10}, false},
      {"infinite", {20, inf, 10, 10}, false},
      {"NaN", {20, 10, std::nanf(""), 10}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(margins_fit_page({420, 297}, c.margins), c.fits) << c.label;
  EXPECT_FALSE(margins_fit_page({0, 0}, {0, 0, 0, 0})) << "no page at all";
}

}  // namespace
}  // namespace qv
