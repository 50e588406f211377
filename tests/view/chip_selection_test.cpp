// The chip family and package rows of a ProjectSettings block on a bare GUI context,
// over the small F411 registry: what a choice writes and what it records for undo.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "view/headless_frames.h"
#include "hardware/hardware_fixture.h"
#include "view/app.h"
#include "view/property_editor/chip_selection.h"
#include "support/parameter_values.h"

namespace qv {

// Failure messages show a value's display text.

namespace {

// The two rows of a settings block that names no chip yet, each applying its choice.
class ChipRows : public test::HeadlessWindow {
 public:
  ChipRows() {
    app().hardware = test::f411_hardware();
    Block block;
    block.id = ObjectId{0x51};
    block.block_type_id = "ProjectSettings";
    sheet().blocks.push_back(block);
    content = [this] {
      const std::size_t index = sheet().blocks.size() - 1;
      if (auto part = show_family_combo(sheet().blocks[index], app().hardware, editable))
        apply_chip_choice(app(), sheet(), index, *part);
      family_row = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      if (auto part = show_package_combo(sheet().blocks[index], app().hardware, editable))
        apply_chip_choice(app(), sheet(), index, *part);
      package_row = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    frame();
  }

  Sheet& sheet() { return app().project.main_sheet(); }
  const ParameterMap& values() { return sheet().blocks.back().parameter_values; }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }

  // Opens the list of `row` and clicks its item `index`; the number of items the list
  // showed (0 when it did not open).
  int choose(const ImRect& row, int index) {
    click(row.GetCenter());
    frame();  // an opening list is placed and drawn from its second frame
    const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
    if (open.empty()) return 0;
    const ImGuiWindow* list = open.back().Window;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float step = ImGui::GetTextLineHeight() + spacing;
    const int items = static_cast<int>(std::lround((list->ContentSize.y + spacing) / step));
    click(ImVec2(list->Pos.x + list->Size.x / 2,
                 list->DC.CursorStartPos.y + static_cast<float>(index) * step + ImGui::GetTextLineHeight() / 2));
    return items;
  }

  bool editable = true;
  ImRect family_row, package_row;
};

TEST(ChipSelection, ChoosingTheFamilyWritesTheChipAndItsSettings) {
  ChipRows rows;
  const std::string first = rows.frame();
  EXPECT_NE(first.find("Select family\u2026"), std::string::npos) << first;
  EXPECT_NE(first.find("Select package\u2026"), std::string::npos) << first;

  rows.choose(rows.family_row, 0);
  const auto text = ParameterValue::string_value;
  const struct {
    const char* name;
    ParameterValue value;
  } written[] = {
      {"chip_model", text("STM32F411CEUx")},  // the family's first part that names a package
      {"mcu_package", text("STM32F411CEUx")},
      {"mcu_family", text("STM32F411")},
      {"architecture", text("thumbv7em-none-eabihf")},
      {"hal_crate", text("stm32f4xx-hal")},
      {"hal_features", text("[\"stm32f411\"]\n")},
      {"max_frequency", ParameterValue::float_value(100)},
      {"flash_origin", text("0x08000000")},
      {"flash_length", text("512K")},
      {"ram_origin", text("0x20000000")},
      {"ram_length", text("128K")},
  };
  EXPECT_EQ(rows.values().size(), std::size(written));
  for (const auto& w : written) {
    ASSERT_TRUE(rows.values().contains(w.name)) << w.name;
    EXPECT_EQ(rows.values().at(w.name), w.value) << w.name;
  }
  EXPECT_EQ(rows.snapshots(), 1u) << "a choice records the sheet once";
  EXPECT_TRUE(rows.app().undo_history.undo_stack.back().sheet.blocks.back().parameter_values.empty())
      << "the snapshot holds the sheet before the choice";
  EXPECT_TRUE(rows.app().modified);
  EXPECT_TRUE(rows.app().ports_dirty);

  rows.choose(rows.family_row, 0);
  EXPECT_EQ(rows.snapshots(), 1u) << "re-choosing the current family records nothing";
}

TEST(ChipSelection, PackageListWithoutTheBasePart) {
  ChipRows rows;
  rows.choose(rows.family_row, 0);
  EXPECT_EQ(rows.choose(rows.package_row, 1), 2) << "STM32F411CEUx and STM32F411CEYx, not the base part";
  EXPECT_EQ(rows.values().at("chip_model"), ParameterValue::string_value("STM32F411CEYx"));
  EXPECT_EQ(rows.values().at("mcu_package"), ParameterValue::string_value("STM32F411CEYx"));
  EXPECT_EQ(rows.snapshots(), 2u);

  rows.choose(rows.package_row, 1);
  EXPECT_EQ(rows.snapshots(), 2u) << "re-choosing the current package records nothing";

  rows.editable = false;
  rows.frame();
  EXPECT_EQ(rows.choose(rows.package_row, 0), 0) << "a locked row opens no list";
  EXPECT_EQ(rows.values().at("mcu_package"), ParameterValue::string_value("STM32F411CEYx")) << "a locked row";
  EXPECT_EQ(rows.snapshots(), 2u);
}

}  // namespace
}  // namespace qv
