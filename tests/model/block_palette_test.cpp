// The Add Block window's palette: which catalogue entries, groups and sheets it
// offers for the active sheet and the search text, the order and first open state of
// its sections, and the previews of its cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/catalogue_fixture.h"
#include "model/drawn_sheet.h"
#include "model/block_palette.h"

namespace qv {
namespace {

using test::real_catalogue;

// Every card label of the catalogue sections.
std::multiset<std::string> entry_labels(const PaletteData& data) {
  // A multiset keeps duplicates, so a card offered twice fails a comparison that a plain set would
  // let pass. The order of sections and cards drops out, which leaves ordering to the tests that
  // look at it.
  std::multiset<std::string> labels;
  for (const auto& [category, entries] : data.block_categories)
    for (const PaletteEntry& e : entries) labels.emplace(e.label);
  return labels;
}

// Gives the groups' internal names, not the display names that cards_in_order lists, so a test on
// groups does not depend on the text shown to the user.
std::vector<std::string> group_names(const PaletteData& data) {
  std::vector<std::string> names;
  for (const auto& [category, groups] : data.group_categories)
    for (const PaletteGroupEntry& g : groups) names.push_back(g.group->name);
  return names;
}

// A project whose main sheet is active, with subsystem sheets "Motor" and "Pump" and a
// state diagram "Modes".
struct PaletteProject {
  // Only the ids of Motor and Modes are kept, because tests make these two sheets active. Pump is
  // there as the other subsystem, the one still on offer while Motor is active.
  PaletteProject() {
    motor = project.add_sheet(Sheet::new_subsystem("Motor"));
    project.add_sheet(Sheet::new_subsystem("Pump"));
    modes = project.add_sheet(Sheet::new_state_diagram("Modes"));
  }
  // Builds the palette anew from the project's present state on each call, so a test can change a
  // sheet and call again to see the effect. The default search text means that nothing is being
  // searched for.
  PaletteData palette(SheetId active, std::string_view search = "") const {
    return build_palette_data(real_catalogue(), project, active, search);
  }
  Project project;
  SheetId motor, modes;
};

// The expected labels are worked out from the catalogue by the visibility rules, not listed by
// hand, so a new block type needs no change here as long as it follows those rules.
TEST(BlockPalette, EmptyQueryOffersEveryVisibleTypeAndEveryAlias) {
  const PaletteProject p;
  const PaletteData data = p.palette(p.project.main_sheet_id);
  std::multiset<std::string> expected;
  for (const BlockType& type : real_catalogue().block_types) {
    // Aliases are added before the type's own visibility is looked at: a hidden type still offers
    // its aliases, and a visible one offers them beside its own name.
    for (const LibraryAlias& alias : type.library_aliases) expected.insert(alias.display_name);
    if (!type.hidden && type.name != "StateMachine" && type.name != "ModeSelector" && !type.requires_sheet_type)
      expected.insert(type.display_name);
  }
  // Equality works both ways: a missing card fails, and so does an extra one.
  EXPECT_EQ(entry_labels(data), expected);
  // This and the next check look at the expected set itself. They make sure the rules above still
  // pick out these well-known names, as the comparison alone would also pass if both sides lost
  // them.
  EXPECT_TRUE(expected.contains("TRUE") && expected.contains("FALSE"));  // aliases of the hidden LogicConstant
  for (const char* absent : {"State Machine", "Mode Selector", "State", "Start", "Transition", "Logic Constant"})
    EXPECT_FALSE(expected.contains(absent)) << absent;
  EXPECT_EQ(group_names(data), std::vector<std::string>{"StateMachineControl"});
  EXPECT_EQ(data.subsystem_names, (std::vector<std::string>{"Motor", "Pump"}));
  EXPECT_EQ(data.state_machine_names, std::vector<std::string>{"Modes"});
}

TEST(BlockPalette, QueryMatchesDisplayNamesAndKeywordsOnly) {
  const PaletteProject p;
  // Each case gives the complete result, so a catalogue entry that starts to match one of these
  // queries has to be added here. Letter case is ignored ("pwm" finds "PWM Unit"), and a bracket
  // is plain text: "PWM Unit (1" finds only the 1-channel unit.
  const struct {
    const char* query;
    std::multiset<std::string> labels;
  } cases[] = {
      {"pwm",
       {"PWM Unit (4-Channel GP)", "Advanced PWM Unit", "PWM Unit (2-Channel Lite)", "PWM Unit (1-Channel Lite)",
        "Clock"}},  // the clock by its keyword "pwm"
      {"PWM Unit (1", {"PWM Unit (1-Channel Lite)"}},
      {"pwmunit4ch", {}},  // the type's name only
      {"algebraic", {}},   // a category is no keyword
      {"low", {"FALSE", "First Order Low Pass"}},  // an alias by its own keyword
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_labels(p.palette(p.project.main_sheet_id, c.query)), c.labels) << c.query;
}

// The cards in the order the palette shows them: section by section, sheet names, then
// catalogue entries, then groups.
std::vector<std::string> cards_in_order(const PaletteData& data) {
  // Follows data.categories for the order of sections, since the maps of entries and groups are
  // only looked up by section name here. The result is one flat list in which positions across
  // sections can be compared.
  std::vector<std::string> cards;
  for (const std::string& section : data.categories) {
    if (!palette_section_shown(data, section)) continue;
    for (std::string_view name : shown_sheet_names(data, section)) cards.emplace_back(name);
    // A section may have no catalogue entries, as with one that only lists sheets, so a missing
    // key is normal and is skipped. The same holds for the groups below.
    if (const auto entries = data.block_categories.find(section); entries != data.block_categories.end())
      for (const PaletteEntry& e : entries->second) cards.emplace_back(e.label);
    if (const auto groups = data.group_categories.find(section); groups != data.group_categories.end())
      for (const PaletteGroupEntry& g : groups->second) cards.emplace_back(g.group->display_name);
  }
  return cards;
}

// While searching, a name that is the text comes first, then names that start with it,
// then the rest, whichever sections they lie in; equals keep the palette's order.
TEST(BlockPalette, SearchListsExactNamesThenPrefixesThenTheRest) {
  const PaletteProject p;
  // Only the leading cards are fixed; what follows them is left open. For "Saturation" the exact
  // name leads, the name that goes on with "(Dynamic Limits)" is second, and "Integrator (Limit)",
  // whose name lacks the word, comes after both. For "pwm" the three names starting with it
  // precede "Advanced PWM Unit", which merely contains it.
  const struct {
    const char* query;
    std::vector<std::string> first;  // the first cards, in order
  } cases[] = {
      {"Saturation", {"Saturation", "Saturation (Dynamic Limits)", "Integrator (Limit)"}},
      {"saturation", {"Saturation", "Saturation (Dynamic Limits)"}},
      {"pwm", {"PWM Unit (4-Channel GP)", "PWM Unit (2-Channel Lite)", "PWM Unit (1-Channel Lite)"}},
      {"gain", {"Gain", "Gain Probe"}},
      {"motor", {"Motor"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> cards = cards_in_order(p.palette(p.project.main_sheet_id, c.query));
    // Must be fatal: with fewer cards than expected, the iterator range built next would run past
    // the end of the vector.
    ASSERT_GE(cards.size(), c.first.size()) << c.query;
    EXPECT_EQ(std::vector<std::string>(cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
              c.first)
        << c.query;
  }
  // Without a query the sections keep their own order.
  EXPECT_EQ(p.palette(p.project.main_sheet_id).categories.front(), "Project Subsystems");
}

TEST(BlockPalette, StateDiagramOffersItsOwnTypesAndNoGroups) {
  // Not const, unlike in most tests here, because a block is added to the diagram further down.
  PaletteProject p;
  const PaletteData data = p.palette(p.modes);
  const std::multiset<std::string> labels = entry_labels(data);
  // Samples of both sides, not the full list: types made for state diagrams as well as ordinary
  // ones such as Gain are offered, while the types in the next loop are on offer only elsewhere.
  for (const char* offered : {"State", "Start", "Transition", "Import", "Export", "Gain", "Scope", "TRUE"})
    EXPECT_TRUE(labels.contains(offered)) << offered;
  for (const char* left_out : {"Subsystem", "Analog Input", "Integrator", "Constant (Integer)"})
    EXPECT_FALSE(labels.contains(left_out)) << left_out;
  EXPECT_TRUE(group_names(data).empty());
  // Modes is the project's only state diagram and is the active sheet. The whole section is then
  // missing from the categories, as the count of 0 below shows, instead of standing there empty.
  EXPECT_TRUE(data.state_machine_names.empty());
  EXPECT_EQ(data.categories.front(), k_project_subsystems_section);
  EXPECT_EQ(std::count(data.categories.begin(), data.categories.end(), k_state_machines_section), 0);

  // find_block_type gives an optional index into block_types, which new_block takes together with
  // the list itself. The block goes straight into the sheet, and the palette built afterwards has
  // to notice it.
  Block start = Block::new_block(ObjectId{7}, real_catalogue().block_types, *real_catalogue().find_block_type("Start"), 0, 0);
  p.project.sheet(p.modes).blocks.push_back(start);
  EXPECT_FALSE(entry_labels(p.palette(p.modes)).contains("Start")) << "one Start per diagram";
}

TEST(BlockPalette, SheetSectionsLeaveOutTheActiveSheet) {
  PaletteProject p;
  // With Motor active only Pump remains. The lone project below takes this to its limit: its
  // single subsystem is active, so the list is empty and the section itself goes.
  EXPECT_EQ(p.palette(p.motor).subsystem_names, std::vector<std::string>{"Pump"});
  Project lone;
  const SheetId sub = lone.add_sheet(Sheet::new_subsystem("Only"));
  const PaletteData data = build_palette_data(real_catalogue(), lone, sub, "");
  EXPECT_TRUE(data.subsystem_names.empty());
  EXPECT_EQ(std::count(data.categories.begin(), data.categories.end(), k_project_subsystems_section), 0);
}

TEST(BlockPalette, SectionsInOrderWithUncategorizedLast) {
  const PaletteProject p;
  const std::vector<std::string> categories = p.palette(p.project.main_sheet_id).categories;
  // The two sheet sections stand ahead of the alphabet; from the third section on, the order is by
  // name.
  EXPECT_EQ(std::vector(categories.begin(), categories.begin() + 4),
            (std::vector<std::string>{"Project Subsystems", "State Machines", "Algebraic", "Bitwise"}));
  EXPECT_TRUE(std::is_sorted(categories.begin() + 2, categories.end()));

  // The types are registered as Zeta, no category, Alpha, so registry order cannot pass for sorted
  // order. "Zeta" would also sort after "Uncategorized", which shows that the last place is a rule
  // of its own and not a result of sorting. The empty project adds no sheet sections.
  BlockRegistry registry = test::registry_of({test::block_type("A"), test::block_type("B"), test::block_type("C")});
  registry.block_types[0].category = "Zeta";
  registry.block_types[2].category = "Alpha";  // B stays "Uncategorized"
  EXPECT_EQ(build_palette_data(registry, Project{}, SheetId{0}, "").categories,
            (std::vector<std::string>{"Alpha", "Zeta", "Uncategorized"}));
}

TEST(BlockPalette, SectionsFirstOpenUnlessATypeAsksOtherwiseAndKeepTheUsersChoice) {
  const PaletteProject p;
  const PaletteData data = p.palette(p.project.main_sheet_id);
  PaletteOpenMap open;
  // Fills in a state for each section of the data. In the real catalogue "Q1.31" is the section
  // that starts closed.
  add_default_section_states(data, open);
  EXPECT_FALSE(open.at("Q1.31"));
  for (const char* section : {"Project Subsystems", "State Machines", "Algebraic", "Hardware"})
    EXPECT_TRUE(open.at(section)) << section;
  // One entry for each section, so later lookups with at() find every section of this palette.
  EXPECT_EQ(open.size(), data.categories.size());

  // Both values are turned against what a fresh start would give or set explicitly, then the
  // defaults are added again. Entries already present have to survive, as the call is repeated
  // while the user works.
  open.at("Q1.31") = true;
  open.at("Math") = false;
  add_default_section_states(data, open);
  EXPECT_TRUE(open.at("Q1.31"));
  EXPECT_FALSE(open.at("Math"));
}

TEST(BlockPalette, SheetSectionsFollowTheQuery) {
  const PaletteProject p;
  // A query can match a section's title or a sheet's name. "project" is in the title "Project
  // Subsystems", so both sheets are listed; "MOT" is only in "Motor", so Pump drops out;
  // "machines" is in the other title and leaves the subsystems hidden.
  const struct {
    const char* query;
    bool subsystems_shown;
    std::vector<std::string_view> subsystems;
    bool state_machines_shown;
  } cases[] = {
      {"", true, {"Motor", "Pump"}, true},
      {"project", true, {"Motor", "Pump"}, false},  // the title lists every sheet: never a bare header
      {"MOT", true, {"Motor"}, false},
      {"machines", false, {}, true},
      {"xyz", false, {}, false},
  };
  for (const auto& c : cases) {
    // Held in a local because the sheet names come back as string views, which must not outlive
    // the text they refer to.
    const PaletteData data = p.palette(p.project.main_sheet_id, c.query);
    EXPECT_EQ(palette_section_shown(data, k_project_subsystems_section), c.subsystems_shown) << c.query;
    EXPECT_EQ(shown_sheet_names(data, k_project_subsystems_section), c.subsystems) << c.query;
    EXPECT_EQ(palette_section_shown(data, k_state_machines_section), c.state_machines_shown) << c.query;
  }
}

// A search says when nothing matches, and when matches lie only in sections switched
// off, which it names; a section switched on again shows its matches without a word.
TEST(BlockPalette, SearchSaysWhatItFindsNowhereOrOnlyInSectionsSwitchedOff) {
  const PaletteProject p;
  PaletteOpenMap open;
  // Captures the open map by reference, so a section switched off below stays off for later
  // queries. Defaults are added before the note is asked for, which gives each section of the new
  // result a state.
  const auto note = [&](std::string_view query) {
    const PaletteData data = p.palette(p.project.main_sheet_id, query);
    add_default_section_states(data, open);
    return palette_search_note(data, open, query);
  };
  EXPECT_EQ(note(""), std::nullopt);
  EXPECT_EQ(note("PID"), "No block matches PID");
  EXPECT_EQ(note("xyz"), "No block matches xyz");
  EXPECT_EQ(note("Gain"), std::nullopt);

  const PaletteData gain = p.palette(p.project.main_sheet_id, "gain");
  // Collects the sections that have cards for "gain" from the data, so the test does not depend on
  // where the catalogue files them.
  std::vector<std::string> with_matches;
  for (const std::string& section : gain.categories)
    if (palette_section_shown(gain, section) && palette_section_cards(gain, section) > 0) with_matches.push_back(section);
  ASSERT_FALSE(with_matches.empty());
  const std::string& first = with_matches.front();
  const std::size_t cards = palette_section_cards(gain, first);
  open.at(first) = false;
  // The number comes from the section itself and the wording follows it: 1 gives "1 match", 3
  // would give "3 matches".
  const std::string hidden = std::to_string(cards) + (cards == 1 ? " match" : " matches");
  EXPECT_EQ(note("gain"), hidden + " in a section switched off: " + first);
  EXPECT_EQ(note("PID"), "No block matches PID");
  for (const std::string& section : with_matches) open.at(section) = false;
  // The plural wording needs at least two sections. The trailing comma in the expected text shows
  // that another name follows the first one.
  if (with_matches.size() > 1) {
    EXPECT_NE(note("gain")->find(" in sections switched off: " + first + ", "), std::string::npos);
  }
  for (const std::string& section : with_matches) open.at(section) = true;
  EXPECT_EQ(note("gain"), std::nullopt);

  // Sheet cards count as matches.
  EXPECT_EQ(note("motor"), std::nullopt);
  // The map is keyed by std::string, hence the conversion. Motor is the only card for this query,
  // so closing its section hides the single match.
  open.at(std::string(k_project_subsystems_section)) = false;
  EXPECT_EQ(note("motor"), "1 match in a section switched off: Project Subsystems");
}

TEST(PalettePreview, HeightsFromTheFirstRect) {
  using test::rect;
  // The expected heights fit 4 units per mm plus 40, with 150 as the least: 30 mm gives 4 * 30 +
  // 40 = 160, and 10 mm gives 80, raised to 150. The later 50 mm Rect would give 240, so 160 shows
  // that the first one counts.
  const struct {
    const char* label;
    std::vector<PrimitiveKind> primitives;
    float height;
  } cases[] = {
      {"no Rect", {test::label("x")}, 150},
      {"30 mm", {test::label("x"), rect(0, 30), rect(0, 50)}, 160},
      {"short Rect", {rect(0, 10)}, 150},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(preview_height(c.primitives), c.height) << c.label;

  SymbolMap previews;
  // By the same sum, 4 * 40 + 40 = 200. A sheet without a prepared symbol gets the least height.
  previews["Tall"] = {rect(0, 40)};
  EXPECT_FLOAT_EQ(sheet_preview_height(previews, "Tall"), 200);
  EXPECT_FLOAT_EQ(sheet_preview_height(previews, "Missing"), 150);
}

TEST(PalettePreview, GroupHeightReachesItsTallestMember) {
  // A member reaches from the centre by its offset plus half its own height, at 4 units per mm,
  // and the sign of the offset does not matter. The farther reach of the two, 100 against 80, is
  // doubled and 40 is added, so the group stays centred.
  CardSymbol low, high;
  low.primitives = {test::rect(0, 10)};
  low.offset = {0, 20};  // 80 + 20 from the centre
  high.primitives = {test::rect(0, 30)};
  high.offset = {5, -5};  // 20 + 60
  const CardSymbol members[] = {low, high};
  EXPECT_FLOAT_EQ(group_preview_height(members), 2 * 100 + 40);
  EXPECT_FLOAT_EQ(group_preview_height({}), 150);
}

TEST(PalettePreview, LongPortNamesOfSheetCardsAreShortened) {
  // Up to ten characters stay as they are; a longer name keeps its first nine and ends in an
  // ellipsis, ten in all. The umlaut name has 11 characters in 22 bytes, so cutting by bytes would
  // give another result.
  const struct {
    std::string_view name, shown;
  } cases[] = {
      {"motor_speed_target", "motor_spe\u2026"},  // 18 characters
      {"ten_chars_", "ten_chars_"},
      {"äöüäöüäöüäö", "äöüäöüäöü\u2026"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(shortened_port_name(c.name), c.shown) << c.name;

  SymbolMap previews;
  // One long and one short port, to show that sheet_symbol shortens the names inside the prepared
  // symbol and keeps the primitives in order.
  previews["Sub"] = {test::in_port("motor_speed_target"), test::out_port("ten_chars_")};
  const CardSymbol symbol = sheet_symbol(real_catalogue(), previews, "Sub", "Subsystem");
  EXPECT_EQ(std::get<InputPrimitive>(symbol.primitives[0]).name, "motor_spe\u2026");
  EXPECT_EQ(std::get<OutputPrimitive>(symbol.primitives[1]).name, "ten_chars_");
  EXPECT_EQ(symbol.parameters.at("definition_sheet"), ParameterValue::string_value("Sub"));
  // Without a prepared symbol: the catalogue's plain one.
  EXPECT_EQ(sheet_symbol(real_catalogue(), previews, "Other", "StateMachine").primitives,
            real_catalogue().block_types[*real_catalogue().find_block_type("StateMachine")].primitives);
}

TEST(PalettePreview, NewSubsystemShowsTwoDefaultPorts) {
  const auto symbol = default_subsystem_primitives(real_catalogue(), "Subsystem");
  // Fatal, because the optional is dereferenced in the loop below.
  ASSERT_TRUE(symbol);
  std::vector<std::string> ports;
  // Picks out the ports and passes over other primitives, so the outline of the symbol can change
  // without touching this test.
  for (const PrimitiveKind& p : *symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) ports.push_back("in " + in->name);
    if (const auto* out = std::get_if<OutputPrimitive>(&p)) ports.push_back("out " + out->name);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"in in1", "out out1"}));
  // No result both for a type that is no subsystem and for a registry that lacks the type.
  EXPECT_FALSE(default_subsystem_primitives(real_catalogue(), "Gain"));
  EXPECT_FALSE(default_subsystem_primitives(BlockRegistry{}, "Subsystem"));
}

TEST(PalettePreview, AliasDefaultsOverTheTypesDefaults) {
  const BlockRegistry& catalogue = real_catalogue();
  const std::size_t index = *catalogue.find_block_type("LogicConstant");
  const BlockType& type = catalogue.block_types[index];
  const LibraryAlias& alias_false = type.library_aliases.at(1);
  // The last field points to an alias's parameter defaults, and null means the type's own apply.
  // Both entries share type and index, so the differing "value" can only come from that pointer.
  const CardSymbol plain = entry_symbol(catalogue, {&type, type.display_name, index, nullptr});
  const CardSymbol aliased = entry_symbol(catalogue, {&type, alias_false.display_name, index, &alias_false.parameter_defaults});
  EXPECT_EQ(plain.parameters.at("value"), ParameterValue::bool_value(true));
  EXPECT_EQ(aliased.parameters.at("value"), ParameterValue::bool_value(false));
}

}  // namespace
}  // namespace qv
