// The row model of the block "Properties" window, without a window: groups, presets,
// visibility, the signal list, pins and the write-back of a row.
#include "model/block_properties.h"

#include <gtest/gtest.h>

#include "hardware/hardware_fixture.h"
#include "model/catalogue_fixture.h"
#include "model/new_objects.h"
#include "support/parameter_values.h"

namespace qv {


namespace {

using test::param;
using test::text;

// The value is a filler, as grouping looks only at the group name. A parameter with no group is
// the one that ends up under "General".
Parameter grouped(std::string name, std::optional<std::string> group) {
  Parameter p = param(std::move(name), ParameterValue::float_value(0));
  p.group = std::move(group);
  return p;
}

std::vector<std::string> group_names(const std::vector<ParameterGroup>& groups) {
  std::vector<std::string> out;
  for (const ParameterGroup& g : groups) out.push_back(g.name);
  return out;
}

TEST(BlockPropertiesGroups, Order) {
  // "Firmware" appears first and last, with other groups between, so its parameters have to be
  // gathered into one group and not merely split where the name changes.
  const std::vector<Parameter> parameters{grouped("a", "Firmware"), grouped("b", "Zeta"),     grouped("c", std::nullopt),
                                          grouped("d", "Hardware"), grouped("e", "Solver"),   grouped("f", "Alpha"),
                                          grouped("g", "Simulation"), grouped("h", "Firmware")};
  using Order = std::optional<std::vector<std::string>>;
  // Groups missing from the given order come after the listed ones, by name. "General" goes ahead
  // of them when it is not listed, although "Alpha" sorts before it, and takes its listed place
  // otherwise.
  const struct {
    const char* label;
    Order group_order;
    std::vector<std::string> expected;
  } cases[] = {
      {"listed groups first, then General, then by name",
       Order({"Solver", "Simulation", "Hardware", "Firmware"}),
       {"Solver", "Simulation", "Hardware", "Firmware", "General", "Alpha", "Zeta"}},
      {"without an order: General, then by name",
       std::nullopt,
       {"General", "Alpha", "Firmware", "Hardware", "Simulation", "Solver", "Zeta"}},
      {"General listed last stays there", Order({"Zeta", "General", "Alpha"}),
       {"Zeta", "General", "Alpha", "Firmware", "Hardware", "Simulation", "Solver"}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_names(parameter_groups(parameters, c.group_order)), c.expected) << c.label;

  const auto groups = parameter_groups(parameters, std::nullopt);
  // The name is checked first because the index relies on the order General, Alpha, Firmware; the
  // size check then guards the access to the second parameter.
  ASSERT_EQ(groups[2].name, "Firmware");
  ASSERT_EQ(groups[2].parameters.size(), 2u);
  EXPECT_EQ(groups[2].parameters[1]->name, "h") << "catalogue order within a group";
  EXPECT_EQ(group_names(parameter_groups(std::vector{grouped("x", std::nullopt)}, std::nullopt)),
            std::vector<std::string>{"General"});
}

// A project whose main sheet holds the catalogue's ProjectSettings block, with room for
// the block types a test adds.
struct PropertiesFixture : ::testing::Test {
  // Each test gets its own catalogue, so types added by one test do not reach another. The
  // constructor uses both catalogue and project, which are already built by then.
  BlockRegistry catalogue = test::model_catalogue();
  HardwareRegistry hardware = test::f411_hardware();
  Project project;

  PropertiesFixture() { populate_new_sheet(project, SheetId{0}, catalogue); }

  // The index is the size before the push, and the name is read before the type is moved away, so
  // the index entry must be made first. Growing block_types can move its elements: take references
  // to types or parameters only after the last type is added.
  std::size_t add_type(BlockType type) {
    catalogue.type_index[type.name] = catalogue.block_types.size();
    catalogue.block_types.push_back(std::move(type));
    return catalogue.block_types.size() - 1;
  }
  // A block of `type` on `sheet`; its index there.
  std::size_t place(Sheet& sheet, std::size_t type) {
    // The id comes from the project even when the sheet is a copy or stands alone, so ids do not
    // clash within a test. The push can move the blocks, so references to them should be fetched
    // again afterwards.
    sheet.blocks.push_back(Block::new_block(project.next_object_id(), catalogue.block_types, type, 0, 0));
    return sheet.blocks.size() - 1;
  }
  // The sheet is not const because preparing can write to the block: forced preset values are put
  // in place before any row is shown.
  BlockPropertiesModel prepare(Sheet& sheet, std::size_t index) {
    const BlockType& type = catalogue.block_types.at(sheet.blocks.at(index).block_type_index);
    return prepare_block_properties(project, sheet, index, type, catalogue, hardware);
  }
  // Prepares a fresh model each time, so a changed chip or setting takes effect at once, along
  // with the writes that preparing makes. The name must be a parameter of the block's type, as the
  // pointer found is used unchecked.
  bool visible(Sheet& sheet, std::size_t index, std::string_view name) {
    const BlockPropertiesModel model = prepare(sheet, index);
    const Block& block = sheet.blocks.at(index);
    const BlockType& type = catalogue.block_types.at(block.block_type_index);
    return row_visible(model, block, type.name, *type.find_parameter(name));
  }
  // Relies on the new main sheet having its ProjectSettings block first. Tests that add blocks
  // append them, which keeps that place.
  Block& settings() { return project.main_sheet().blocks.at(0); }
};

TEST_F(PropertiesFixture, VisibleWhenStartsWithAny) {
  Parameter defer = param("defer_transfer", ParameterValue::bool_value(false));
  // The row depends on a parameter of a different block type on the sheet, and its value must
  // start with one of the listed texts. "Deferred (shadow buffer)" starts with "Deferred"; plain
  // "Immediate" is shorter than "Immediate (grouped)" and so does not match.
  defer.visible_when = VisibleWhen{"ProjectSettings", "output_timing", std::nullopt, std::nullopt,
                                   std::vector<std::string>{"Deferred", "Immediate (grouped)"}};
  const std::size_t spi = add_type(test::block_type("SPITransfer", {defer}));
  const struct {
    const char* label;
    std::optional<std::string> timing;  // none: the sheet has no ProjectSettings block
    bool shown;
  } cases[] = {
      {"deferred", "Deferred (shadow buffer)", true},
      {"grouped", "Immediate (grouped)", true},
      {"immediate", "Immediate", false},
      {"no settings block", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A copy for each case, so that neither the changed timing nor the removed settings block
    // carries over to the next.
    Sheet sheet = project.main_sheet();
    if (c.timing)
      sheet.blocks.at(0).parameter_values["output_timing"] = text(*c.timing);
    else
      sheet.blocks.clear();
    // Placed only after the settings block was changed or removed: clearing the sheet later would
    // remove this block too and leave its index pointing nowhere.
    const std::size_t index = place(sheet, spi);
    EXPECT_EQ(visible(sheet, index, "defer_transfer"), c.shown) << c.label;
  }
}

TEST_F(PropertiesFixture, StateTimeoutDurationFollowsTimeoutEnabled) {
  // The parameter has no visible_when, so the rule under test goes by the names of the type and
  // the parameter. "timeout_enabled" is not declared, so a new block has no value for it.
  const std::size_t state = add_type(test::block_type(
      "State", {param("timeout_duration", ParameterValue::float_value(1)), param("state_name", text("S"))}));
  // An integer counts as on when it is not 0. A text does not count, not even "true", and a
  // missing value hides the row.
  const struct {
    const char* label;
    std::optional<ParameterValue> enabled;
    bool shown;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"Bool false", ParameterValue::bool_value(false), false},
      {"Bool true", ParameterValue::bool_value(true), true},
      {"Int 0", ParameterValue::int_value(0), false},
      {"Int 2", ParameterValue::int_value(2), true},
      {"String true", text("true"), false},
  };
  for (const auto& c : cases) {
    Sheet sheet = project.main_sheet();
    const std::size_t index = place(sheet, state);
    if (c.enabled) sheet.blocks[index].parameter_values["timeout_enabled"] = *c.enabled;
    EXPECT_EQ(visible(sheet, index, "timeout_duration"), c.shown) << c.label;
    // The rule touches the duration alone; the other row stays visible in every case.
    EXPECT_TRUE(visible(sheet, index, "state_name")) << c.label;
  }
}

TEST_F(PropertiesFixture, HiddenAndStrategyRules) {
  // Three parameters with one rule each: a flag that hides the row outright, and two lists of
  // strategies, of which one fits the chip and one does not.
  Parameter hidden = param("hidden", ParameterValue::int_value(0));
  hidden.hidden = true;
  Parameter g4 = param("oversampling", ParameterValue::int_value(0));
  g4.available_on = std::vector<std::string>{"g4"};
  Parameter f4 = param("f4_only", ParameterValue::int_value(0));
  f4.available_on = std::vector<std::string>{"f4"};
  const std::size_t adc = add_type(test::block_type("AnalogIn", {hidden, g4, f4}));
  Sheet& main = project.main_sheet();
  // The strategy follows from the chip named in the settings block, so it has to be set before the
  // rows are asked for.
  settings().parameter_values["chip_model"] = text("STM32F411CEUx");
  const std::size_t index = place(main, adc);
  EXPECT_FALSE(visible(main, index, "hidden"));
  EXPECT_FALSE(visible(main, index, "oversampling")) << "not on the F411's f4 strategy";
  EXPECT_TRUE(visible(main, index, "f4_only"));
  // A parameter tied to strategies is hidden when the chip is unknown, even the one that was
  // visible a moment ago.
  settings().parameter_values["chip_model"] = text("Unknown");
  EXPECT_FALSE(visible(main, index, "f4_only")) << "no strategy without a known chip";
}

TEST_F(PropertiesFixture, ForcedPresetLocksAndEditableOverrideIsWrittenOnce) {
  Parameter driver = param("driver", text("PushPull"));
  driver.options = std::vector{text("PushPull"), text("OpenDrain")};
  // The flag in each override says whether the user may still edit the value: "PushPull" fixes
  // pull to "Floating", while "OpenDrain" only suggests "Up".
  driver.presets = PresetTable{{"PushPull", {{"pull", PresetOverride{text("Floating"), false}}}},
                               {"OpenDrain", {{"pull", PresetOverride{text("Up"), true}}}}};
  const std::size_t pwm = add_type(test::block_type("PWM", {driver, param("pull", text("Down"))}));
  Sheet& main = project.main_sheet();
  const std::size_t index = place(main, pwm);
  // Taken after add_type, as adding another type could move the parameter this refers to.
  const Parameter& pull = *catalogue.block_types[pwm].find_parameter("pull");

  // The block starts with driver "PushPull" and pull "Down". Preparing replaces "Down" by the
  // forced value, and does so again below after it was changed by hand.
  BlockPropertiesModel model = prepare(main, index);
  EXPECT_EQ(main.blocks[index].parameter_values.at("pull"), text("Floating")) << "forced before the rows";
  EXPECT_FALSE(row_editable(model, pull));
  main.blocks[index].parameter_values["pull"] = text("Down");
  prepare(main, index);
  EXPECT_EQ(main.blocks[index].parameter_values.at("pull"), text("Floating")) << "forced again every frame";

  ParameterWrites pending;
  // The row's own value is stored at once, while the values its preset brings along are collected
  // in pending and reach the block only through apply_pending_writes.
  const RowWrite write = write_row_value(main, index, *catalogue.block_types[pwm].find_parameter("driver"),
                                         text("OpenDrain"), pending);
  EXPECT_TRUE(write.written);
  EXPECT_TRUE(apply_pending_writes(main.blocks[index], pending));
  EXPECT_EQ(main.blocks[index].parameter_values.at("pull"), text("Up")) << "the editable override, once";
  // The earlier model still describes "PushPull" and would keep the row locked, so it has to be
  // prepared again after the driver changed.
  model = prepare(main, index);
  EXPECT_TRUE(row_editable(model, pull));
  main.blocks[index].parameter_values["pull"] = text("Down");
  // Preparing leaves an editable override alone. It was written when the driver changed, so a
  // value chosen later is not overwritten on the next frame.
  prepare(main, index);
  EXPECT_EQ(main.blocks[index].parameter_values.at("pull"), text("Down")) << "the user's value stays";
}

TEST_F(PropertiesFixture, DefinitionSheetSelfReferenceIsRefused) {
  const SheetId sub = project.add_sheet(Sheet::new_subsystem("Motor"));
  Sheet& sheet = project.sheet(sub);
  // The Subsystem block lies on the very sheet it could name, so choosing "Motor" would make the
  // sheet contain itself.
  const std::size_t index = place(sheet, *catalogue.find_block_type("Subsystem"));
  const Parameter& definition = *catalogue.block_types[sheet.blocks[index].block_type_index].find_parameter(
      "definition_sheet");
  // The cases share one block and their order matters: the refused write comes first and must
  // leave the initial value, then the accepted one replaces it. "Pump" is accepted although the
  // project has no such sheet, so the check shown here is about self reference and not existence.
  const struct {
    const char* label;
    const char* value;
    bool written;  // and asks for port synchronisation
    const char* message;
    const char* stored;
  } cases[] = {
      {"own sheet", "Motor", false, "Reference loop detected.", ""},
      {"another sheet", "Pump", true, "", "Pump"},
  };
  for (const auto& c : cases) {
    ParameterWrites pending;
    const RowWrite write = write_row_value(sheet, index, definition, text(c.value), pending);
    EXPECT_EQ(write.written, c.written) << c.label;
    EXPECT_EQ(write.ports_dirty, c.written) << c.label;
    EXPECT_EQ(write.message.value_or(""), c.message) << c.label;
    EXPECT_EQ(sheet.blocks[index].parameter_values.at("definition_sheet"), text(c.stored)) << c.label;
  }
}

TEST(BlockPropertiesName, ClearedNameFallsBackToTheDefault) {
  // The default is the type's name, an underscore and the id in hexadecimal, padded to four
  // digits: 0x2A gives "Gain_002A". A no-break space counts as white space. A name with other
  // characters is kept as typed, spaces around it included.
  const struct {
    const char* label;
    std::string name, expected;
  } cases[] = {
      {"empty", "", "Gain_002A"},
      {"white space", " \t\u00A0", "Gain_002A"},
      {"a name", " x ", " x "},
  };
  for (const auto& c : cases) {
    Block block;
    block.id = ObjectId{0x2A};
    block.display_name = c.name;
    settle_block_name(block, "Gain");
    EXPECT_EQ(block.display_name, c.expected) << c.label;
  }
}

TEST(BlockPropertiesGrid, LabelColumnWidth) {
  // The width depends on the block type: the integer constant gets a narrower label column than an
  // ordinary block such as Gain.
  EXPECT_EQ(parameter_label_min_width("ConstantInteger"), 50);
  EXPECT_EQ(parameter_label_min_width("Gain"), 140);
}

TEST_F(PropertiesFixture, SignalsOfTheSheet) {
  // Its Q31 output makes a signal type that differs from "Float", so a type taken from the driver
  // can be told from the fallback.
  const std::size_t q31_source =
      add_type(test::block_type("Q31Source", {}, {test::out_port("y", {}, SignalType::Q31)}));
  Sheet sheet;
  const std::size_t port = place(sheet, *catalogue.find_block_type("InputPort"));
  // Only the second port is given a signal type here; this one keeps what a new block has and is
  // listed as "Float".
  sheet.blocks[port].parameter_values["port_name"] = text("speed");
  const std::size_t typed_port = place(sheet, *catalogue.find_block_type("InputPort"));
  sheet.blocks[typed_port].parameter_values["port_name"] = text("ready");
  sheet.blocks[typed_port].parameter_values["signal_type"] = text("Logic");
  const std::size_t source = place(sheet, q31_source);
  const ObjectId source_id = sheet.blocks[source].id;
  // Appends straight to the sheet, so the labels lie in the order of the calls below, the order in
  // which the expected lists name them.
  const auto label = [&](std::string name, SignalSource from) {
    DataLabel l;
    l.name = std::move(name);
    l.source = std::move(from);
    sheet.data_labels.push_back(l);
  };
  label("level", SignalSource::driven("y", source_id));
  label("idle", SignalSource::unconnected());
  label("speed", SignalSource::driven("y", source_id));   // named like a port: the port wins
  label("gone", SignalSource::driven("y", ObjectId{999}));  // its driver is not on the sheet
  label("", SignalSource::driven("y", source_id));

  // Ports come first, then labels. "speed" appears once and as "Float", the port's type, although
  // the label of that name is driven by a Q31 output. "idle" has no driver and "gone" has one that
  // cannot be found, so both fall back to "Float".
  const std::vector<SheetSignal> all{
      {"speed", "Float"}, {"ready", "Logic"}, {"level", "Q1_31"}, {"idle", "Float"}, {"gone", "Float"}};
  EXPECT_EQ(sheet_signals(sheet, catalogue, LabelSignals::All), all);
  // Only "idle" drops out. "gone" stays because its source names a driver, whether or not that
  // block is on the sheet.
  const std::vector<SheetSignal> driven{{"speed", "Float"}, {"ready", "Logic"}, {"level", "Q1_31"}, {"gone", "Float"}};
  EXPECT_EQ(sheet_signals(sheet, catalogue, LabelSignals::DrivenOnly), driven);
}

TEST(BlockPropertiesPins, NaturalOrder) {
  // The letters are compared first and then the rest as a number, so 2 comes before 10, where
  // plain text order would put "PA10" ahead. Equal names give false, as a comparison used for
  // sorting must.
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"PA2", "PA10", true},   {"PA10", "PA2", false}, {"PA9", "PB0", true},
      {"PC14-OSC32_IN", "PC1", true},  // a rest that is no number sorts first
      {"PA", "PA0", true},     {"PA1", "PA1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(natural_pin_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(PropertiesFixture, PinChoicesAndReset) {
  const HardwareDefinition* chip = find_family_definition(hardware, "STM32F411CEUx");
  // Fatal, since the chip found here is used for all the choices and for the known model below.
  ASSERT_NE(chip, nullptr);
  // "None" leads the list so that a pin can be given up. The pins follow in natural order, PB3 and
  // PB8 before PB10. Without a chip, "None" is all there is.
  EXPECT_EQ(pin_choices(chip, "TIM2_CH1"), (std::vector<std::string>{"None", "PA0", "PA5"}));
  EXPECT_EQ(pin_choices(chip, "GPIO"),
            (std::vector<std::string>{"None", "PA0", "PA2", "PA4", "PA5", "PA6", "PA8", "PB3", "PB8", "PB10", "PB13"}));
  EXPECT_EQ(pin_choices(nullptr, "GPIO"), std::vector<std::string>{"None"});

  BlockPropertiesModel known;
  known.chip_definition = chip;
  const BlockPropertiesModel unknown;
  const std::vector<std::string> pins{"None", "PA8"};
  // A reset needs a known chip and a named pin that is not in the list. "PB1" is reset on the
  // known chip but kept on the unknown one, where there is nothing to judge it by.
  const struct {
    const char* label;
    const BlockPropertiesModel& model;
    std::string current;
    bool reset;
  } cases[] = {
      {"offered", known, "PA8", false},      {"not offered", known, "PB1", true},
      {"None", known, "None", false},        {"empty", known, "", false},
      {"no known chip", unknown, "PB1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pin_needs_reset(c.model, c.current, pins), c.reset) << c.label;
}

// The RTIC Timer row (its resource type as the catalogue has it, CatalogContent) offers
// the timers the chip has that rtic-monotonics drives, one feature each: not F401's TIM9
// nor F412's TIM12; G431's TIM3 and TIM4 besides TIM2.
TEST_F(PropertiesFixture, RticTimersOfferedAreTheChipsMonotonics) {
  // The full embedded registry instead of the fixture's F411 one, because the cases name other
  // chips.
  static const HardwareRegistry shipped = HardwareRegistry::from_embedded();
  Parameter timer = param("rtic_timer", text("TIM2"));
  timer.resource_type = "RTIC_TIMER";
  const struct {
    const char* chip;
    std::vector<std::string> offered;
  } cases[] = {
      {"STM32F401CC", {"TIM2", "TIM3", "TIM4", "TIM5"}},
      {"STM32F412RE", {"TIM2", "TIM3", "TIM4", "TIM5"}},
      {"STM32G431CB", {"TIM2", "TIM3", "TIM4"}},
  };
  for (const auto& c : cases) {
    // Only the chip's name is set, so the timers have to be found through that name in the
    // registry passed along.
    BlockPropertiesModel model;
    model.chip = c.chip;
    std::vector<std::string> offered;
    for (const ParameterValue& v : choose_row_editor(model, settings(), timer, shipped).options)
      offered.push_back(v.fmt());
    // Compared as a list, so the order of the timers counts as well as which ones are offered.
    EXPECT_EQ(offered, c.offered) << c.chip;
  }
}

}  // namespace
}  // namespace qv
