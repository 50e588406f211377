// Usages across sheets, the order the search windows list rows in, and the port specs
// a mode sheet copies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalogue_fixture.h"
#include "model/extraction/port_specs.h"
#include "model/search_results.h"

namespace qv {
namespace {

using test::block_type;
using test::registry_of;

// Every row starts with object id 1 and kind Block, so rows differ only in their names and sheet
// until a test changes the id.
SearchResult row(std::string name, std::string sheet_name, std::uint64_t sheet) {
  return {std::move(name), std::move(sheet_name), ObjectId{1}, SheetId{sheet}, SearchResultKind::Block};
}

std::vector<std::string> names_of(const std::vector<SearchResult>& rows) {
  std::vector<std::string> names;
  for (const SearchResult& r : rows) names.push_back(r.sheet_name + "/" + r.name);
  return names;
}

TEST(SearchResults, SortPutsTheActiveSheetFirstThenSheetAndItemNamesByteWise) {
  // The rows are mixed so that each rule shows. Zeta comes first only because it is active. Alph
  // precedes Alpha as its prefix. Z precedes b because capitals have lower byte values, and the
  // two-byte letter follows a because its first byte, 0xC3, compares as unsigned.
  std::vector<SearchResult> rows{row("b", "Zeta", 3),  row("a", "Alpha", 1), row("Z", "Zeta", 3),
                                 row("x", "Beta", 2),  row("c", "Alph", 4),  row("b", "Zeta", 3),
                                 row("\xc3\xa9", "Alpha", 1)};
  rows[5].id = ObjectId{2};  // equal to rows[0] by the order: keeps its place after it
  sort_search_results(rows, SheetId{3});
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"Zeta/Z", "Zeta/b", "Zeta/b", "Alph/c", "Alpha/a",
                                                      "Alpha/\xc3\xa9", "Beta/x"}));
  // Both rows read Zeta/b, so only the ids can show that the sort is stable.
  EXPECT_EQ(rows[1].id, ObjectId{1});
  EXPECT_EQ(rows[2].id, ObjectId{2});
}

// Sheet "Main" (id 0): gain G drives sum S and label "speed"; sheet "Sub": a label
// "speed" on a wire read by a scope, and another label driven by G.
class Usages : public testing::Test {
 protected:
  // Fills Main first, then builds Sub completely before it is moved into the project, which
  // returns the id that the tests use as the active sheet. S reads G on two inputs, so a search
  // that counted inputs instead of blocks would list it twice.
  Usages() {
    Sheet& main = project.main_sheet();
    main.blocks = {block(g, 0, {}), block(s, 1, {{"a", driven_by_g()}, {"b", driven_by_g()}})};
    main.data_labels = {label(l_main, "speed", driven_by_g())};
    Sheet sub;
    sub.sheet_name = "Sub";
    // No block on either sheet has id 90. The wire, the label and the scope are linked only by
    // naming the same source, separate from G's signal.
    const SignalSource local = SignalSource::driven("y", ObjectId{90});
    sub.blocks = {block(scope, 2, {{"u", local}}), block(other, 9, {{"u", driven_by_g()}})};
    Connection wire;
    wire.id = ObjectId{80};
    wire.source = local;
    sub.connections = {wire};
    sub.data_labels = {label(l_sub, "speed", local), label(l_other, "torque", driven_by_g())};
    sub_id = project.add_sheet(std::move(sub));
  }

  // Being static, this cannot read the member g, so the 10 here must stay equal to the id given to
  // g below.
  static SignalSource driven_by_g() { return SignalSource::driven("y", ObjectId{10}); }
  // The type index selects the name shown in a result. An index outside the registry, such as the
  // 9 used for one block, falls back to the type id Raw.
  static Block block(ObjectId id, std::size_t type, std::map<std::string, SignalSource> inputs) {
    Block b;
    b.id = id;
    b.block_type_index = type;
    b.block_type_id = "Raw";
    b.input_sources = std::move(inputs);
    return b;
  }
  static DataLabel label(ObjectId id, std::string name, SignalSource source) {
    DataLabel l;
    l.id = id;
    l.name = std::move(name);
    l.source = std::move(source);
    return l;
  }
  // Joins sheet, name with its role, and id into one string, so that a comparison covers the order
  // as well as the content. Ids are shown as four hex digits: 13 reads 000D.
  std::vector<std::string> usages(Selection selection, SheetId active) const {
    std::vector<std::string> out;
    for (const SearchResult& r : find_all_usages(project, registry, selection, active))
      out.push_back(r.sheet_name + "/" + r.name + "/" + format_object_id(r.id));
    return out;
  }

  // The order of the types gives the indices used in the constructor: 0 is Gain, 1 is Sum and 2 is
  // Scope.
  const BlockRegistry registry = registry_of({block_type("Gain"), block_type("Sum"), block_type("Scope")});
  const ObjectId g{10}, s{11}, scope{12}, other{13}, l_main{20}, l_sub{21}, l_other{22};
  Project project;
  SheetId sub_id;
};

// Sub is active and therefore listed first. Within a sheet the names sort byte-wise, which puts
// the capitals of Raw and Sum before torque and speed. S appears once although two of its inputs
// read G.
TEST_F(Usages, OfABlockAreItsConsumersAndLabelsOnEverySheet) {
  Selection selection;
  selection.blocks = {g};
  EXPECT_EQ(usages(selection, sub_id),
            (std::vector<std::string>{"Sub/Raw (consumer)/000D", "Sub/torque (label)/0016", "Main/Sum (consumer)/000B",
                                      "Main/speed (label)/0014"}));
}

// The label named speed on Sub is a different object with a different source, found by name alone.
// The scope follows from it, because a wire on Sub carries that label's signal. The selected label
// itself is not a row.
TEST_F(Usages, OfALabelAreNamesakesAndTheReadersOfTheirWires) {
  Selection selection;
  selection.data_labels = {l_main};
  // On Main no wire carries the label's signal, so S is no reader there.
  EXPECT_EQ(usages(selection, project.main_sheet_id),
            (std::vector<std::string>{"Sub/Scope (consumer)/000C", "Sub/speed (label)/0015"}));
}

// Anything but a single known item gives an empty list, not an error. The last case shows that one
// id is not enough: some sheet must hold the label.
TEST_F(Usages, NeedExactlyOneBlockOrOneLabel) {
  const struct {
    const char* label;
    std::set<ObjectId> blocks, labels;
  } cases[] = {
      {"two blocks", {g, s}, {}},
      {"nothing", {}, {}},
      {"two labels", {}, {l_main, l_sub}},
      {"a label that no sheet holds", {}, {ObjectId{99}}},
  };
  for (const auto& c : cases) {
    Selection selection;
    selection.blocks = c.blocks;
    selection.data_labels = c.labels;
    EXPECT_TRUE(usages(selection, sub_id).empty()) << c.label;
  }
}

// Sheet "Main" (active) and sheet "Aux", which sorts first by name; every row is
// "sheet/name/id".
class Search : public testing::Test {
 protected:
  // Each block is there for one way to match or to be passed over. Block 6 has gain in two
  // parameter names and in its own display name, yet a search for gain must not return it; block 7
  // matches through the text of a string value. Block 1 fits through its type as well as its
  // parameters and must still be listed only once.
  Search() {
    Sheet& main = project.main_sheet();
    main.blocks = {
        block(1, 0, {{"gain", ParameterValue::float_value(2)}}),  // type label and parameter
        block(2, 1, {{"value", ParameterValue::float_value(10)}}),
        block(3, 1, {{"value", ParameterValue::int_value(100)}}),
        block(4, 1, {{"value", ParameterValue::float_value(0.105f)}}),
        block(5, 1, {{"value", ParameterValue::float_value(2.10f)}}),  // reads "2.1"
        block(6, 2, {{"gain_bypass", ParameterValue::bool_value(true)}, {"gain_q", ParameterValue::q31_value(1)}}),
        block(7, 2, {{"note", ParameterValue::string_value("Outer GAIN stage")}}),
        block(8, 99, {}),  // beyond the catalogue: its block_type_id "Raw"
    };
    main.blocks[5].display_name = "gain_switch";  // a block's own name is not searched
    DataLabel error_label, gain_label;
    error_label.id = ObjectId{9};
    error_label.name = "GainError";
    gain_label.id = ObjectId{10};
    gain_label.name = "Gain";  // ties with block 1, found after it
    main.data_labels = {error_label, gain_label};
    Sheet aux;
    aux.sheet_name = "Aux";
    aux.blocks = {block(11, 0, {})};
    project.add_sheet(std::move(aux));
  }
  // Every block carries the type id Raw, yet a search for raw finds only block 8: the id is
  // searched only when the type index lies outside the catalogue.
  static Block block(std::uint64_t id, std::size_t type, ParameterMap parameters) {
    Block b;
    b.id = ObjectId{id};
    b.block_type_index = type;
    b.block_type_id = "Raw";
    b.parameter_values = std::move(parameters);
    return b;
  }
  // Main is the active sheet here, so its rows come before those of Aux although Aux sorts first
  // by name. The ids are decimal in this fixture.
  std::vector<std::string> search(std::string_view query) const {
    std::vector<std::string> out;
    for (const SearchResult& r : search_project(project, registry, query, project.main_sheet_id))
      out.push_back(r.sheet_name + "/" + r.name + "/" + std::to_string(r.id.value));
    return out;
  }

  // Built by a lambda so that one display name can be changed before the registry becomes const.
  // Results then show Constant Value, which also contains the query word value.
  const BlockRegistry registry = [] {
    BlockRegistry r = registry_of({block_type("Gain"), block_type("Constant"), block_type("Switch")});
    r.block_types[1].display_name = "Constant Value";
    return r;
  }();
  Project project;
};

TEST_F(Search, FindsByTypeLabelParametersAndLabelNamesInResultOrder) {
  using Rows = std::vector<std::string>;
  // Case is ignored. Numbers match on their displayed text, so 10 finds 10, 100 and 0.105 but not
  // 2.10, which reads 2.1. Gain comes before GainError as its prefix, and the tie between block 1
  // and label 10 keeps the block first. An empty query returns nothing instead of everything.
  const struct {
    const char* query;
    Rows rows;
  } cases[] = {
      // The active sheet first; equal rows keep their order of discovery, labels after blocks.
      {"gain", {"Main/Gain/1", "Main/Gain/10", "Main/GainError/9", "Main/Switch/7", "Aux/Gain/11"}},
      {"GAIN", {"Main/Gain/1", "Main/Gain/10", "Main/GainError/9", "Main/Switch/7", "Aux/Gain/11"}},
      {"10", {"Main/Constant Value/2", "Main/Constant Value/3", "Main/Constant Value/4"}},
      {"value", {"Main/Constant Value/2", "Main/Constant Value/3", "Main/Constant Value/4", "Main/Constant Value/5"}},
      {"raw", {"Main/Raw/8"}},
      {"gain_switch", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.query), c.rows) << c.query;
}

// The selection stops at both ends and does not wrap. Movement is applied before Enter, so
// pressing both in one frame from row 0 chooses row 1. Without rows the selection stays at 0 and
// Enter chooses nothing, which guards against computing a last row as 0 - 1 in an unsigned type.
TEST(SearchKeys, MoveWithinTheListAndChooseWithEnter) {
  const struct {
    const char* label;
    ResultKeys keys;
    std::size_t count;
    std::uint64_t selected, after;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {"down", {.down = true}, 3, 0, 1, {}},
      {"down on the last row stays", {.down = true}, 3, 2, 2, {}},
      {"up on the first row stays", {.up = true}, 3, 0, 0, {}},
      {"up", {.up = true}, 3, 2, 1, {}},
      {"enter", {.enter = true}, 3, 1, 1, 1},
      {"down then enter in one frame", {.down = true, .enter = true}, 3, 0, 1, 1},
      {"enter without rows", {.enter = true}, 0, 0, 0, {}},
      {"down without rows", {.down = true}, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // A copy, because apply_result_keys changes the selection through its argument; the new value
    // can be checked only after the call.
    std::uint64_t selected = c.selected;
    EXPECT_EQ(apply_result_keys(c.keys, c.count, selected), c.chosen) << c.label;
    EXPECT_EQ(selected, c.after) << c.label;
  }
}

TEST(SearchKeys, CountTexts) {
  EXPECT_EQ(result_count_text(1), "1 result");
  EXPECT_EQ(result_count_text(2), "2 results");
  // Zero takes the plural, so the singular is for exactly one.
  EXPECT_EQ(result_count_text(0), "0 results");
  EXPECT_EQ(usage_count_text(1), "1 usage");
  EXPECT_EQ(usage_count_text(3), "3 usages");
}

// The result follows the order of the block list, with inputs and outputs mixed, and other block
// types such as Gain are passed over. A port named state_active is left out in either direction,
// so the Float output of that name is missing as well.
TEST(PortSpecs, PortBlocksInOrderWithoutTheModeInput) {
  // A null name or an absent signal leaves the parameter unset instead of storing an empty string.
  // The defaults are then visible in the result: an unset name gives an empty one, and an unset
  // signal type gives Float.
  auto port = [](const char* type, const char* name, std::optional<const char*> signal) {
    Block b;
    b.block_type_id = type;
    if (name) b.parameter_values["port_name"] = ParameterValue::string_value(name);
    if (signal) b.parameter_values["signal_type"] = ParameterValue::string_value(*signal);
    return b;
  };
  Block gain;
  gain.block_type_id = "Gain";
  Block numbered = port("InputPort", nullptr, "Q1.31");
  numbered.parameter_values["port_name"] = ParameterValue::int_value(7);  // read as its display text
  const std::vector<Block> blocks{port("OutputPort", "y", "Logic"),          gain,
                                  port("InputPort", "state_active", "Logic"), port("InputPort", "u", std::nullopt),
                                  port("OutputPort", nullptr, "Int"),         port("OutputPort", "state_active", "Float"),
                                  numbered};
  EXPECT_EQ(collect_sheet_port_specs(blocks),
            (std::vector<PortSpec>{{"y", false, "Logic"}, {"u", true, "Float"}, {"", false, "Int"}, {"7", true, "Q1.31"}}));
}

}  // namespace
}  // namespace qv
