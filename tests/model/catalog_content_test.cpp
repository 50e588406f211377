// The compiled-in catalogue checked against an independent transcription of its
// ports and parameters, the settings of the type inventory, and the consistency of
// every entry (parameter limits, presets, symbol texts, documentation).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"
#include "base/embedded_store.h"
#include "base/json.h"
#include "model/block_registry.h"
#include "model/block_type.h"

namespace qv {
namespace {

// One block type as transcribed by hand. The file is given without its extension. Ports and
// parameters are lists packed into one string with " | " between items, such as "in a F -10 0 R"
// for a port and "gain F 1" for a parameter.
struct TableRow {
  const char* file;
  const char* name;
  const char* display_name;
  const char* ports;
  const char* parameters;
};

// The rows must stand in loading order, because the tests pair row i with the i-th type of the
// catalogue and of the registry.
const TableRow kTable[] = {
#include "model/catalog_table.inc"
};

// How many block types and group templates a catalogue file is expected to hold.
struct FileCounts {
  const char* file;
  std::size_t block_types;
  std::size_t group_templates;
};

// This order is the order in which compiled_catalog joins the files, so it also fixes the order of
// the table rows. The block type counts add up to 125, the total the registry test expects; a new
// type changes its file's count, the table and that total together.
const FileCounts kFiles[] = {{"Algebraic.json", 10, 0}, {"Annotation.json", 1, 0}, {"Bitwise.json", 11, 0},
                             {"Configuration.json", 1, 0}, {"Control.json", 7, 1}, {"Dynamic.json", 8, 0},
                             {"Hardware.json", 19, 0},  {"Logic.json", 24, 0},  {"Math.json", 10, 0},
                             {"Q131.json", 13, 0},      {"Sink.json", 3, 0},   {"Source.json", 13, 0},
                             {"Subsystem.json", 3, 0},  {"System.json", 2, 0}};

// A block type together with the full name of the file it came from, extension included, so that
// tests can select types by file.
struct CatalogEntry {
  std::string file;
  BlockType type;
};

// Every block type and group template of the compiled-in files, in loading order, each
// file read by the catalogue reader.
struct Catalog {
  std::vector<CatalogEntry> types;
  std::vector<GroupTemplate> groups;
  // One line for each file that was missing or could not be read. Such a file adds no types, which
  // shifts the positions of those after it.
  std::vector<std::string> failures;
};

// Reads the files once, on first use, and shares the result among the tests. Because it is static
// and const, pointers and references into it stay valid until the program ends, which find_type
// and several tests rely on. Problems are collected instead of asserted here, and the first test
// reports them.
const Catalog& compiled_catalog() {
  static const Catalog catalog = [] {
    Catalog c;
    EmbeddedStore store = embedded_store_catalog();
    for (const FileCounts& f : kFiles) {
      auto bytes = store.find(f.file);
      if (!bytes) {
        c.failures.push_back(std::string(f.file) + ": missing");
        continue;
      }
      auto file = parse_catalog_file(as_text(*bytes));
      if (!file.ok()) {
        c.failures.push_back(std::string(f.file) + ": " + file.error());
        continue;
      }
      // The parsed file is local to this pass of the loop, so its entries can be moved out instead
      // of copied.
      for (BlockType& t : file->block_types) c.types.push_back({f.file, std::move(t)});
      for (GroupTemplate& g : file->group_templates) c.groups.push_back(std::move(g));
    }
    return c;
  }();
  return catalog;
}

// Linear search by the internal name, not the display name. Returns null for an unknown name;
// otherwise the pointer leads into the shared catalogue and need not be kept alive by the caller.
const BlockType* find_type(std::string_view name) {
  for (const auto& e : compiled_catalog().types)
    if (e.type.name == name) return &e.type;
  return nullptr;
}

// Cuts a text at each separator: "a | b" with " | " gives "a" and "b". An empty text gives no
// items at all, so a type without ports compares equal to an empty list. The separator must not be
// empty, since the search would then match at the same place for ever.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    // With no further separator the length becomes npos, which takes the rest of the text as the
    // last item.
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + separator.size();
  }
}

// Translates a type letter of the table. An unknown letter makes at() throw, so a typing error in
// the table fails the test instead of passing as some default type.
SignalType signal_type_code(const std::string& code) {
  static const std::map<std::string, SignalType> codes{{"I", SignalType::Integer}, {"F", SignalType::Float},
                                                       {"L", SignalType::Logic},   {"Q", SignalType::Q31},
                                                       {"A", SignalType::Any}};
  return codes.at(code);
}

// A separate map from the one above because the letters overlap: L is Left here but Logic as a
// signal type.
Direction direction_code(const std::string& code) {
  static const std::map<std::string, Direction> codes{
      {"U", Direction::Up}, {"D", Direction::Down}, {"L", Direction::Left}, {"R", Direction::Right}};
  return codes.at(code);
}

// A port as the table writes it: "in a F -10 0 R".
std::string port_text(bool input, const std::string& name, SignalType type, Vec2 at, Direction d) {
  // Expected and actual ports both pass through this function, so they are compared as text and a
  // mismatch prints readable lines. Names are written for type and direction and the position is
  // put in parentheses.
  std::ostringstream s;
  s << (input ? "in " : "out ") << name << ' ' << signal_type_name(type) << " (" << at.x << ", " << at.y << ") "
    << direction_name(d);
  return s.str();
}

// Rebuilds the ports of a table row in the common text form. "in a F -10 0 R" is split at blanks
// into an input named a, type Float, at x -10 and y 0, facing Right. A port name can therefore not
// contain a blank.
std::vector<std::string> expected_ports(const TableRow& row) {
  std::vector<std::string> out;
  for (const std::string& item : split(row.ports, " | ")) {
    std::istringstream in(item);
    std::string kind, name, type, dir;
    float x = 0, y = 0;
    in >> kind >> name >> type >> x >> y >> dir;
    // Any first word other than "in" counts as an output.
    out.push_back(port_text(kind == "in", name, signal_type_code(type), {x, y}, direction_code(dir)));
  }
  return out;
}

// Picks the ports out of a type's primitives and skips shapes and texts. Inputs and outputs stay
// in the order in which the primitives are written, so the table has to list them in that same
// order.
std::vector<std::string> actual_ports(const BlockType& type) {
  std::vector<std::string> out;
  for (const PrimitiveKind& p : type.primitives) {
    if (const auto* in = std::get_if<InputPrimitive>(&p))
      out.push_back(port_text(true, in->name, in->signal_type, in->center_offset, in->direction));
    else if (const auto* o = std::get_if<OutputPrimitive>(&p))
      out.push_back(port_text(false, o->name, o->signal_type, o->center_offset, o->direction));
  }
  return out;
}

// A parameter as the table writes it: "gain F 1", the default read by its type.
std::string parameter_text(const std::string& name, const ParameterValue& v) {
  // Indexed by the numeric value of the kind, so the letters must follow the order of its
  // enumerators: float, integer, boolean, string, Q31. Reordering those would mislabel the
  // parameters.
  static const char* const codes[] = {"F", "I", "B", "S", "Q"};
  std::string text = name + " " + codes[static_cast<int>(v.kind())];
  // A Q31 value is written as its raw integer, because that is how the table gives it and how
  // expected_parameters reads it back.
  std::string value = v.is_q31() ? std::to_string(v.as_q31()) : v.fmt();
  if (!value.empty()) text += " " + value;
  return text;
}

std::vector<std::string> expected_parameters(const TableRow& row) {
  std::vector<std::string> out;
  for (const std::string& item : split(row.parameters, " | ")) {
    // For "gain F 1" the first blank is at 4, so the name is "gain", the letter is at 5 and the
    // value starts at 7.
    std::size_t first = item.find(' ');
    std::string name = item.substr(0, first);
    std::string code = item.substr(first + 1, 1);
    // Takes everything after the letter and its blank, so a string default may contain blanks
    // itself. An item that ends after the letter has no value, and the length test keeps substr
    // from being called past the end.
    std::string value = item.size() > first + 3 ? item.substr(first + 3) : "";
    ParameterValue v;
    if (code == "F")
      v = ParameterValue::float_value(std::strtof(value.c_str(), nullptr));
    else if (code == "I")
      v = ParameterValue::int_value(static_cast<std::int32_t>(std::stol(value)));
    else if (code == "B")
      v = ParameterValue::bool_value(value == "true");
    else if (code == "S")
      v = ParameterValue::string_value(value);
    else
      v = ParameterValue::q31_value(static_cast<std::int32_t>(std::stol(value)));
    out.push_back(parameter_text(name, v));
  }
  return out;
}

std::vector<std::string> actual_parameters(const BlockType& type) {
  std::vector<std::string> out;
  for (const Parameter& p : type.parameters) out.push_back(parameter_text(p.name, p.default_value));
  return out;
}

// A type's category is its file name without the five characters of ".json", so "Sink.json" gives
// "Sink". Two files use a category that differs from their name and are handled first.
std::string category_of_file(const std::string& file) {
  if (file == "Annotation.json") return "Documentation";
  if (file == "Q131.json") return "Q1.31";
  return file.substr(0, file.size() - 5);
}

TEST(CatalogContent, EveryFileReadsWithoutRepeatedKeys) {
  // Checked first because the later tests work on whatever was read. The collected lines name the
  // file and the reason, which is easier to follow than a shifted table.
  EXPECT_THAT(compiled_catalog().failures, testing::IsEmpty());
  EmbeddedStore store = embedded_store_catalog();
  // Together with the lookups below this shows that the store holds the listed files and no
  // others: a file added to the store without an entry in kFiles fails here.
  ASSERT_EQ(store.size(), std::size(kFiles));
  for (const FileCounts& f : kFiles) {
    SCOPED_TRACE(f.file);
    auto bytes = store.find(f.file);
    ASSERT_TRUE(bytes);
    json::ParseOptions strict;
    // By default a repeated key is accepted and the later value wins, so the earlier one would be
    // lost without notice. Strict parsing turns that into an error for the shipped files.
    strict.reject_duplicate_keys = true;
    EXPECT_TRUE(json::parse(as_text(*bytes), strict).ok());
    auto file = parse_catalog_file(as_text(*bytes));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->block_types.size(), f.block_types);
    EXPECT_EQ(file->group_templates.size(), f.group_templates);
  }
}

// Runs a test in a fresh, empty working folder and restores the previous one.
class EmptyWorkingFolder {
 public:
  // The previous folder is recorded in the initialiser list, before the body changes it. Leftovers
  // of an earlier run under the same name are deleted first, so the folder really is empty.
  EmptyWorkingFolder()
      : previous_(std::filesystem::current_path()),
        root_(std::filesystem::temp_directory_path() /
              ("qv_catalog_content_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::filesystem::current_path(root_);
  }
  // Goes back to the previous folder before deleting, because some platforms refuse to remove the
  // folder a process is working in.
  ~EmptyWorkingFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }
  // A copy would restore the folder and delete the tree a second time, so copying is ruled out.
  EmptyWorkingFolder(const EmptyWorkingFolder&) = delete;
  EmptyWorkingFolder& operator=(const EmptyWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
  std::filesystem::path root_;
};

TEST(CatalogContent, RegistryHoldsTheCompiledInCatalogue) {
  // Declared outside the inner block so that the checks below run after the working folder has
  // been restored.
  BlockRegistry registry;
  std::string warnings;
  {
    EmptyWorkingFolder folder;  // no resources/ folder beside the program
    ::testing::internal::CaptureStderr();
    registry = load_block_registry();
    // Ends the capture inside the same block. Anything written to stderr later, including test
    // output, is not swallowed.
    warnings = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(warnings, "");
  // This and the next size are fatal because the loop indexes both lists with the same i.
  ASSERT_EQ(registry.block_types.size(), 125u);
  ASSERT_EQ(std::size(kTable), 125u);
  for (std::size_t i = 0; i < registry.block_types.size(); ++i) {
    EXPECT_EQ(registry.block_types[i].name, kTable[i].name) << "position " << i;
    // The index must lead back to the same position, so each name finds its own entry and not
    // another of the same name.
    EXPECT_EQ(registry.find_block_type(kTable[i].name), i);
  }
  // One index entry for each type. Two types sharing a name would leave the index smaller than the
  // list.
  EXPECT_EQ(registry.type_index.size(), 125u);
  // Fixed positions from the beginning, inside and end of the order: Adder is first, Gain eighth,
  // and PinUsageSummary last of 125.
  EXPECT_EQ(registry.find_block_type("Gain"), 7u);
  EXPECT_EQ(registry.find_block_type("PinUsageSummary"), 124u);
  EXPECT_EQ(registry.find_block_type("Adder"), 0u);
  // A group template is not a block type. It must not be found by the type lookup and appears only
  // in the list of templates.
  EXPECT_EQ(registry.find_block_type("StateMachineControl"), std::nullopt);
  ASSERT_EQ(registry.group_templates.size(), 1u);
  EXPECT_EQ(registry.group_templates[0].name, "StateMachineControl");
}

// Compares the files as read here with the transcription, position by position, without going
// through the registry. Lists of ports and parameters must agree in order as well as in content.
TEST(CatalogContent, TypesPortsAndParametersMatchTheTable) {
  const auto& types = compiled_catalog().types;
  ASSERT_EQ(types.size(), std::size(kTable));
  for (std::size_t i = 0; i < types.size(); ++i) {
    const TableRow& row = kTable[i];
    const BlockType& type = types[i].type;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(type.name, row.name) << "position " << i;
    // The table leaves the extension out while the catalogue entry keeps it.
    EXPECT_EQ(types[i].file, std::string(row.file) + ".json");
    EXPECT_EQ(type.display_name, row.display_name);
    EXPECT_EQ(type.category, category_of_file(types[i].file));
    EXPECT_EQ(actual_ports(type), expected_ports(row));
    EXPECT_EQ(actual_parameters(type), expected_parameters(row));
  }
}

// Collects the names of the types for which the test holds. It takes a plain function pointer, so
// the lambdas passed to it cannot capture anything.
std::set<std::string> names_where(bool (*test)(const BlockType&)) {
  std::set<std::string> out;
  for (const auto& e : compiled_catalog().types)
    if (test(e.type)) out.insert(e.type.name);
  return out;
}

// Splits a text at blanks into a set, which keeps the long name lists below readable. Order and
// repeats in the text do not matter.
std::set<std::string> words(const char* text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// Expects the full file name with its extension, as in kFiles. An unknown file gives an empty set.
std::set<std::string> types_of_file(const char* file) {
  std::set<std::string> out;
  for (const auto& e : compiled_catalog().types)
    if (e.file == file) out.insert(e.type.name);
  return out;
}

std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Compares whole sets of names, so a type that wrongly has a setting fails just as one that lacks
// it. Where a row for one value is paired with a row for any value, as with the state diagram and
// the volatile address, the pair also shows that no type uses a different value.
TEST(CatalogContent, FlagsFollowTheInventory) {
  const struct {
    const char* label;
    bool (*test)(const BlockType&);
    std::set<std::string> expected;
  } cases[] = {
      {"hidden", [](const BlockType& t) { return t.hidden; },
       words("MultiSwitch _ModeLifecycle LogicConstant TimeDriftDebug ERROR")},
      {"experimental", [](const BlockType& t) { return t.experimental; },
       joined(words("SPITransfer I2CReadRegister I2CWriteRegister QSPIFlashRead QSPIFlashWrite FlashRead FlashProgram "
                    "FlashErase"),
              types_of_file("Q131.json"))},
      {"no_scheduling", [](const BlockType& t) { return t.no_scheduling; },
       words("ProjectSettings RealTimeMonitor PinUsageSummary")},
      {"no direct feedthrough", [](const BlockType& t) { return !t.has_direct_feedthrough; },
       words("ConstantInteger State Start _ModeLifecycle FirstOrderLowPass Integrator IntegratorLimited UnitDelay "
             "SampleHold RegisterPollBit Debounce OneShotPulse DFlipFlop TFlipFlop JKFlipFlop ClockGen Counter "
             "UpDownCounter LoadableCounter ShiftRegister8 IntervalTimer IntegratorSaturated IntegratorWrap DelayQ31 "
             "ConstantQ31")},
      {"has_continuous_state", [](const BlockType& t) { return t.has_continuous_state; },
       words("FirstOrderLowPass FirstOrderHighPass Integrator IntegratorLimited SecondOrderTransferFunction")},
      {"sink role", [](const BlockType& t) { return t.role == BlockRole::Sink; }, words("Scope DigitalScope")},
      {"state diagram only",
       [](const BlockType& t) { return t.requires_sheet_type == std::optional(SheetType::StateDiagram); },
       words("State Start Transition")},
      {"any sheet requirement", [](const BlockType& t) { return t.requires_sheet_type.has_value(); },
       words("State Start Transition")},
      {"group_order", [](const BlockType& t) { return t.group_order.has_value(); }, words("ProjectSettings")},
      {"category_default_collapsed", [](const BlockType& t) { return t.category_default_collapsed; },
       words("IntegratorSaturated")},
      {"library_aliases", [](const BlockType& t) { return !t.library_aliases.empty(); }, words("LogicConstant")},
      {"auditable_equation", [](const BlockType& t) { return t.auditable_equation.has_value(); },
       words("FirstOrderLowPass FirstOrderHighPass Integrator IntegratorLimited UnitDelay RateLimiter "
             "SecondOrderTransferFunction SampleHold")},
      {"volatile_address_param \"address\"",
       [](const BlockType& t) { return t.volatile_address_param == std::optional<std::string>("address"); },
       words("RegisterRead RegisterRMW RegisterWrite RegisterPollBit")},
      {"any volatile_address_param", [](const BlockType& t) { return t.volatile_address_param.has_value(); },
       words("RegisterRead RegisterRMW RegisterWrite RegisterPollBit")},
      {"rmw_operation_param", [](const BlockType& t) { return t.rmw_operation_param == std::optional<std::string>("operation"); },
       words("RegisterRMW")},
      {"poll_mask_param", [](const BlockType& t) { return t.poll_mask_param == std::optional<std::string>("mask"); },
       words("RegisterPollBit")},
      {"spi_transfer_block", [](const BlockType& t) { return t.spi_transfer_block.has_value(); }, words("SPITransfer")},
      {"i2c_reg_block", [](const BlockType& t) { return t.i2c_reg_block.has_value(); },
       words("I2CReadRegister I2CWriteRegister")},
      {"qspi_flash_block", [](const BlockType& t) { return t.qspi_flash_block.has_value(); },
       words("QSPIFlashRead QSPIFlashWrite")},
      {"flash_block", [](const BlockType& t) { return t.flash_block.has_value(); },
       words("FlashRead FlashProgram FlashErase")},
      {"memory counts", [](const BlockType& t) { return t.float_memory_count + t.logic_memory_count + t.q31_memory_count > 0; },
       words("LogicStep LogicPulse")},
      {"field names",
       [](const BlockType& t) {
         // True if at least one of the five optional lists is present, even an empty one, since
         // only presence is tested.
         return t.state_field_names || t.float_memory_field_names || t.logic_memory_field_names ||
                t.q31_memory_field_names || t.integer_memory_field_names;
       },
       words("Integrator SecondOrderTransferFunction UnitDelay")},
  };
  for (const auto& c : cases) EXPECT_EQ(names_where(c.test), c.expected) << c.label;

  using Names = std::optional<std::vector<std::string>>;
  const BlockType* settings = find_type("ProjectSettings");
  // The values of single types follow once the sets have shown which types carry a setting.
  // Comparing with an optional tells an absent value from a present one, so false and none are not
  // confused.
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->group_order, (Names{{"Solver", "Simulation", "Hardware", "Firmware"}}));
  EXPECT_EQ(find_type("SPITransfer")->spi_transfer_block, std::optional(true));
  EXPECT_EQ(find_type("I2CReadRegister")->i2c_reg_block, std::optional<std::string>("read"));
  EXPECT_EQ(find_type("I2CWriteRegister")->i2c_reg_block, std::optional<std::string>("write"));
  EXPECT_EQ(find_type("QSPIFlashRead")->qspi_flash_block, std::optional<std::string>("read"));
  EXPECT_EQ(find_type("QSPIFlashWrite")->qspi_flash_block, std::optional<std::string>("write"));
  EXPECT_EQ(find_type("FlashRead")->flash_block, std::optional<std::string>("read"));
  EXPECT_EQ(find_type("FlashProgram")->flash_block, std::optional<std::string>("program"));
  EXPECT_EQ(find_type("FlashErase")->flash_block, std::optional<std::string>("erase"));
  // The row for memory counts only shows that the sum is above zero. These four lines split it:
  // one float for LogicStep, and one float plus one logic for LogicPulse.
  EXPECT_EQ(find_type("LogicStep")->float_memory_count, 1u);
  EXPECT_EQ(find_type("LogicStep")->logic_memory_count, 0u);
  EXPECT_EQ(find_type("LogicPulse")->float_memory_count, 1u);
  EXPECT_EQ(find_type("LogicPulse")->logic_memory_count, 1u);
  EXPECT_EQ(find_type("Integrator")->state_field_names, (Names{{"integ"}}));
  EXPECT_EQ(find_type("SecondOrderTransferFunction")->state_field_names, (Names{{"s1", "s2"}}));
  // Naming a memory field does not depend on the memory count: UnitDelay is not among the types
  // with a count above zero.
  EXPECT_EQ(find_type("UnitDelay")->float_memory_field_names, (Names{{"last_in"}}));

  const auto& aliases = find_type("LogicConstant")->library_aliases;
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(aliases[0].display_name, "TRUE");
  EXPECT_EQ(aliases[0].parameter_defaults, (ParameterMap{{"value", ParameterValue::bool_value(true)}}));
  // Only the listed keywords are required, so more search words can be added to an alias without
  // touching this test.
  EXPECT_THAT(aliases[0].keywords, testing::IsSupersetOf({"true", "high"}));
  EXPECT_EQ(aliases[1].display_name, "FALSE");
  EXPECT_EQ(aliases[1].parameter_defaults, (ParameterMap{{"value", ParameterValue::bool_value(false)}}));
  EXPECT_THAT(aliases[1].keywords, testing::IsSupersetOf({"false", "low"}));
}

TEST(CatalogContent, CodeSectionsFollowTheInventory) {
  // Encodes which code sections a type has as letters in a fixed order. A type with
  // initialization, evaluate and post_step gives "IES", whatever order the file writes them in.
  auto sections = [](const BlockType& t) {
    std::string s;
    if (t.initialization) s += "I";
    if (t.pre_step) s += "P";
    if (t.evaluate) s += "E";
    if (t.update_output) s += "U";
    if (t.post_step) s += "S";
    return s;
  };
  // Sections by type. StateMachine, Transition, MultiSwitch, _ModeLifecycle, ModeSelector,
  // OutputPort and Subsystem get their evaluate code, and State its update_output code,
  // from the code generators, so the catalogue leaves those sections out.
  std::map<std::string, std::string> expected;
  // Gives each type an entry before the lists below are applied. Types that no list names are
  // thereby still checked, and must have no section at all.
  for (const auto& e : compiled_catalog().types) expected[e.type.name] = "";
  // Uses at(), which throws for a name that is not in the catalogue, so a misspelt or removed type
  // cannot slip through. A later call overwrites what an earlier one set.
  auto set = [&](const char* names, const char* s) {
    for (const std::string& n : words(names)) expected.at(n) = s;
  };
  set("Adder Subtractor Multiplier Divider Max Min Median3 Gain LogicAnd LogicOr LogicNot LogicXor Comparator Switch "
      "PiConstant Pi2Constant PiDiv2Constant PiDiv3Constant PiDiv4Constant PiDiv6Constant EConstant DeltaT InputPort",
      "E");
  // Gives all types of these three files the evaluate section only. This has to come before the
  // calls below, which replace the entry for those types they name.
  for (const char* file : {"Bitwise.json", "Math.json", "Q131.json"})
    for (const std::string& n : types_of_file(file)) expected.at(n) = "E";
  set("GainProbe FrequencyProbe SecondOrderTransferFunction LogicConstant IntegratorSaturated IntegratorWrap Constant "
      "State",
      "IE");
  set("Start FirstOrderLowPass FirstOrderHighPass Integrator IntegratorLimited Debounce OneShotPulse PickUpDropOutDelay "
      "ClockGen IntervalTimer",
      "IEU");
  set("UnitDelay RateLimiter SampleHold RisingEdge FallingEdge SRLatch DFlipFlop TFlipFlop JKFlipFlop Counter "
      "UpDownCounter LoadableCounter ShiftRegister8 DelayQ31",
      "IES");
  set("LogicStep LogicPulse SineSource SquareSource StepSource TimeDriftDebug", "IP");
  for (const auto& e : compiled_catalog().types) EXPECT_EQ(sections(e.type), expected.at(e.type.name)) << e.type.name;

  // A few texts in full, among them the one section written over several lines.
  EXPECT_EQ(find_type("Gain")->evaluate, std::optional<std::string>("out = in * gain;"));
  // Texts are compared character by character, so it matters that this one has no closing
  // semicolon while the one for Gain does.
  EXPECT_EQ(find_type("BitwiseNot")->evaluate, std::optional<std::string>("out = ~a"));
  // Dividing by zero gives the largest finite float with the sign of the numerator. A numerator of
  // zero counts as positive, so 0 / 0 gives 3.4028235e38.
  EXPECT_EQ(find_type("Divider")->evaluate,
            std::optional<std::string>(
                "out = if b == 0.0 { if a >= 0.0 { 3.4028235e38 } else { -3.4028235e38 } } else { a / b };"));
  // The counters measure how long the input has been on or off and stop growing once their time is
  // reached. With dt 0.5 and pickup_time 1, n1 goes 1, 2 and then stays at 2. The output l turns
  // on in the second step, because it is worked out after n1.
  EXPECT_EQ(find_type("PickUpDropOutDelay")->update_output,
            std::optional<std::string>(
                "n1 = if !in { 0 } else if float(n1) * dt >= pickup_time { n1 } else { n1 + 1 };\n"
                "n2 = if in { 0 } else if float(n2) * dt >= dropout_time { n2 } else { n2 + 1 };\n"
                "l = if in && float(n1) * dt >= pickup_time { true } else if !in && float(n2) * dt >= dropout_time "
                "{ false } else { l };"));
  EXPECT_EQ(find_type("IntegratorWrap")->evaluate, std::optional<std::string>("dqs_w[0] = in; out = qs_w[0]"));
  EXPECT_EQ(find_type("State")->evaluate, std::optional<std::string>("active = !deactivate;"));
}

TEST(CatalogContent, ParameterDetailsMatchTheInventory) {
  // Looks up a parameter and records a failure if the type or the name is unknown. A fatal
  // assertion is not possible here because it returns void, so an empty parameter is handed back
  // and the remaining checks still run.
  auto param = [](const char* type, const char* name) -> const Parameter& {
    const BlockType* t = find_type(type);
    EXPECT_TRUE(t) << type;
    const Parameter* p = t ? t->find_parameter(name) : nullptr;
    EXPECT_TRUE(p) << type << "." << name;
    // Static because the function returns a reference, which must outlive the call.
    static const Parameter none;
    return p ? *p : none;
  };
  // Formats a list of options as texts, so integer and string options can be compared in the same
  // way. A missing list gives an empty one, which then differs from the expected texts.
  auto texts = [](const std::optional<std::vector<ParameterValue>>& values) {
    std::vector<std::string> out;
    for (const auto& v : values.value_or(std::vector<ParameterValue>{})) out.push_back(v.fmt());
    return out;
  };
  using OptionTexts = std::vector<std::string>;
  EXPECT_EQ(texts(param("ProjectSettings", "solver").options), (OptionTexts{"RK4", "Euler", "Tustin"}));
  EXPECT_EQ(texts(param("ProjectSettings", "output_timing").options),
            (OptionTexts{"Immediate", "Immediate (grouped)", "Deferred (shadow buffer)"}));
  EXPECT_EQ(param("ProjectSettings", "timestep").unit, std::optional<std::string>("s"));
  EXPECT_EQ(param("ProjectSettings", "timestep").min, ParameterValue::float_value(0.001f));
  EXPECT_EQ(param("ProjectSettings", "timestep").group, std::optional<std::string>("Solver"));
  EXPECT_TRUE(param("ProjectSettings", "chip_model").hidden);
  EXPECT_EQ(param("ProjectSettings", "chip_model").resource_type, std::optional<std::string>("mcu_models"));
  EXPECT_EQ(param("ProjectSettings", "rtic_timer").resource_type, std::optional<std::string>("RTIC_TIMER"));
  EXPECT_EQ(param("ProjectSettings", "hal_features").default_value, ParameterValue::string_value("[\"stm32f411\"]"));
  // The bounds of the integer and Q31 constants reach the limits of a signed 32-bit number, so the
  // whole range can be entered.
  EXPECT_EQ(param("ConstantInteger", "value").min, ParameterValue::int_value(INT32_MIN));
  EXPECT_EQ(param("ConstantQ31", "value").max, ParameterValue::q31_value(INT32_MAX));
  EXPECT_EQ(param("FirstOrderLowPass", "initial_value").max, ParameterValue::float_value(3.4028235e38f));
  EXPECT_EQ(param("State", "inputs_top").editor, std::optional<std::string>("stepper"));
  EXPECT_EQ(param("State", "inputs_left").max, ParameterValue::int_value(2));
  EXPECT_TRUE(param("ModeSelector", "mode_indices").hidden);
  EXPECT_TRUE(param("_ModeLifecycle", "subsystem_index").hidden);
  EXPECT_TRUE(param("PinUsageSummary", "pin_metadata").read_only);
  EXPECT_EQ(param("AnalogIn", "oversampling").available_on, (std::optional<OptionTexts>{{"g4"}}));
  EXPECT_EQ(param("AnalogIn", "oversampling").group, std::optional<std::string>("ADC"));
  // The name in braces is part of the stored text; the catalogue keeps it unexpanded.
  EXPECT_EQ(param("AdvancedPWM", "ch2n_pin").hardware_capability, std::optional<std::string>("{timer_instance}_CH2N"));
  EXPECT_EQ(param("PWMUnitLite1Ch", "timer_instance").resource_type, std::optional<std::string>("TIM_LITE_1CH"));
  EXPECT_EQ(texts(param("QSPIFlashWrite", "address_size").options), (OptionTexts{"0", "8", "16", "24", "32"}));
  EXPECT_EQ(texts(param("RegisterRead", "access_width").options), (OptionTexts{"8", "16", "32"}));
  EXPECT_EQ(param("SPITransfer", "clock_speed_hz").unit, std::optional<std::string>("Hz"));

  // The PWM drivers' presets: push-pull locks the pull resistor, open-drain only proposes it.
  for (const char* type : {"PWMUnit4Ch", "AdvancedPWM", "PWMUnitLite2Ch", "PWMUnitLite1Ch"}) {
    SCOPED_TRACE(type);
    const Parameter& driver = param(type, "driver");
    // Fatal because the presets are dereferenced right below.
    ASSERT_TRUE(driver.presets);
    EXPECT_EQ(driver.presets->size(), 2u);
    // The second member is false for the option that locks the resistor and true for the one that
    // only proposes a value.
    EXPECT_EQ(driver.presets->at("PushPull").at("pull"),
              (PresetOverride{ParameterValue::string_value("Floating"), false}));
    EXPECT_EQ(driver.presets->at("OpenDrain").at("pull"),
              (PresetOverride{ParameterValue::string_value("Floating"), true}));
  }
  // Every deferrable bus and flash type shows "defer_transfer" only for grouped or deferred outputs.
  int deferrable = 0;
  for (const auto& e : compiled_catalog().types) {
    const Parameter* p = e.type.find_parameter("defer_transfer");
    // Types without this parameter are not deferrable and are passed over.
    if (!p) continue;
    ++deferrable;
    EXPECT_EQ(p->visible_when, (std::optional<VisibleWhen>{VisibleWhen{
                                   "ProjectSettings", "output_timing", std::nullopt, std::nullopt,
                                   std::vector<std::string>{"Deferred", "Immediate (grouped)"}}}))
        << e.type.name;
  }
  // Keeps the loop from passing with nothing checked: if the parameter were renamed, no type would
  // match and the count would show it.
  EXPECT_EQ(deferrable, 8);
}

// Checks each declaration against itself and against the parameters it points to, with no table
// involved. New types are therefore covered without any change here.
TEST(CatalogContent, ParameterDeclarationsAreConsistent) {
  for (const auto& e : compiled_catalog().types) {
    const BlockType& type = e.type;
    std::set<std::string> names;
    for (const Parameter& p : type.parameters) {
      SCOPED_TRACE(type.name + "." + p.name);
      // insert reports false when the name is already in the set, which is how a second
      // declaration in the same type is noticed.
      EXPECT_TRUE(names.insert(p.name).second) << "declared twice";
      EXPECT_TRUE(p.display_name && !p.display_name->empty());
      const ParameterValue& d = p.default_value;
      // Converts to double because it holds each float and 32-bit integer exactly, so comparing a
      // limit with a default loses nothing.
      auto number = [](const ParameterValue& v) {
        return v.is_float() ? double(v.as_float()) : v.is_int() ? double(v.as_int()) : double(v.as_q31());
      };
      if (p.min) {
        // A limit must have the same kind as the default and must not exclude it; being equal to
        // it is allowed.
        EXPECT_EQ(p.min->kind(), d.kind());
        EXPECT_LE(number(*p.min), number(d));
      }
      if (p.max) {
        EXPECT_EQ(p.max->kind(), d.kind());
        EXPECT_GE(number(*p.max), number(d));
      }
      if (p.options) {
        for (const auto& o : *p.options) EXPECT_EQ(o.kind(), d.kind());
        // The default must itself be one of the options.
        EXPECT_THAT(*p.options, testing::Contains(d));
      }
      if (p.presets) {
        for (const auto& [option, overrides] : *p.presets) {
          ASSERT_TRUE(p.options);
          // Preset keys are option texts and are wrapped as string values for the comparison, so a
          // parameter with presets must have string options.
          EXPECT_THAT(*p.options, testing::Contains(ParameterValue::string_value(option)));
          for (const auto& [target, value] : overrides) {
            // A preset may only set parameters of its own type, and the value must have the kind
            // of the parameter it replaces.
            const Parameter* t = type.find_parameter(target);
            ASSERT_TRUE(t) << target;
            EXPECT_EQ(value.value.kind(), t->default_value.kind());
          }
        }
      }
      if (p.visible_when) {
        // The condition names a block type and one of its parameters. That type can be a different
        // one, as with the transfer parameters that depend on ProjectSettings.
        const BlockType* other = find_type(p.visible_when->block);
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->find_parameter(p.visible_when->param));
      }
    }
  }
}

// Parameter names that a symbol's texts and fields refer to.
std::set<std::string> referenced_parameters(const BlockType& type) {
  std::set<std::string> out;
  // Needs a letter or underscore after the dollar sign, so "$1" is not a reference. The match is
  // greedy and takes the longest possible name.
  static const std::regex placeholder(R"(\$([A-Za-z_][A-Za-z0-9_]*))");
  static const std::regex join(R"(\$join_valid\(([^)]*)\))");
  static const std::regex terms(R"(\$terms\(([^)]*)\))");
  static const std::regex term_name(R"(^\s*([A-Za-z0-9_]+))");
  for (const PrimitiveKind& p : type.primitives) {
    if (const auto* t = std::get_if<TextPrimitive>(&p)) {
      // A working copy, because each $join_valid and $terms call is cut out once its arguments are
      // read. Otherwise the last pass would take "join_valid" and "terms" themselves for parameter
      // names. The match refers to this string, so the arguments are used up before the string is
      // replaced.
      std::string content = t->content;
      for (std::smatch m; std::regex_search(content, m, join); content = m.prefix().str() + m.suffix().str())
        for (std::string name : split(m[1].str(), ",")) {
          // Strips the blanks around an argument: "ch1_pin, ch2_pin" splits into "ch1_pin" and "
          // ch2_pin".
          name.erase(0, name.find_first_not_of(' '));
          // If nothing is left, find_last_not_of returns npos and adding 1 wraps to 0, so the call
          // stays valid.
          name.erase(name.find_last_not_of(' ') + 1);
          out.insert(name);
        }
      // A term is its coefficient's name and the factor written after it: "b2·s²".
      for (std::smatch m; std::regex_search(content, m, terms); content = m.prefix().str() + m.suffix().str())
        for (const std::string& piece : split(m[1].str(), ","))
          if (std::smatch name; std::regex_search(piece, name, term_name)) out.insert(name[1].str());
      // Finds the plain references in what remains: "$solver dt=$timestep" gives solver and
      // timestep.
      for (auto it = std::sregex_iterator(content.begin(), content.end(), placeholder); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
      if (t->y_offset_parameter) out.insert(*t->y_offset_parameter);
      if (t->align_parameter) out.insert(*t->align_parameter);
    } else if (const auto* r = std::get_if<RectPrimitive>(&p)) {
      if (r->height_parameter) out.insert(*r->height_parameter);
    } else if (const auto* tb = std::get_if<TablePrimitive>(&p)) {
      // Inserted unconditionally, so a table's data source must always be the name of a declared
      // parameter.
      out.insert(tb->data_source);
      if (tb->y_offset_parameter) out.insert(*tb->y_offset_parameter);
    }
  }
  return out;
}

TEST(CatalogContent, SymbolsReferToDeclaredParameters) {
  for (const auto& e : compiled_catalog().types) {
    for (const std::string& name : referenced_parameters(e.type))
      EXPECT_TRUE(e.type.find_parameter(name)) << e.type.name << " draws $" << name;
  }
  // The texts that port synchronisation and the computed symbols look for.
  auto has_text = [](const char* type, const char* content) {
    // Asks for a text primitive whose content equals the given string as a whole; a text that
    // merely contains it does not count. An unknown type gives false, so the caller's check fails
    // without a null pointer being followed.
    const BlockType* t = find_type(type);
    return t && std::any_of(t->primitives.begin(), t->primitives.end(), [&](const PrimitiveKind& p) {
             const auto* text = std::get_if<TextPrimitive>(&p);
             return text && text->content == content;
           });
  };
  EXPECT_TRUE(has_text("Subsystem", "$definition_sheet"));
  EXPECT_TRUE(has_text("StateMachine", "State Machine"));
  EXPECT_TRUE(has_text("StateMachine", "$state_names"));
  EXPECT_TRUE(has_text("ModeSelector", "Mode Selector"));
  EXPECT_TRUE(has_text("State", "$state_name"));
  EXPECT_TRUE(has_text("Transition", "$conditions"));
  EXPECT_TRUE(has_text("ShiftLeft", "<< $n"));
  EXPECT_TRUE(has_text("ProjectSettings", "$solver dt=$timestep"));
  EXPECT_TRUE(has_text("PWMUnit4Ch", "$join_valid(ch1_pin, ch2_pin, ch3_pin, ch4_pin)"));

  const BlockType* summary = find_type("PinUsageSummary");
  ASSERT_TRUE(summary);
  auto table = std::find_if(summary->primitives.begin(), summary->primitives.end(),
                            [](const PrimitiveKind& p) { return std::holds_alternative<TablePrimitive>(p); });
  // Must hold before the iterator is followed below.
  ASSERT_NE(table, summary->primitives.end());
  EXPECT_EQ(std::get<TablePrimitive>(*table).data_source, "pin_metadata");
}

TEST(CatalogContent, PortNamesAreUniqueAndEveryTypeIsDocumented) {
  for (const auto& e : compiled_catalog().types) {
    const BlockType& type = e.type;
    SCOPED_TRACE(type.name);
    // Two sets, because names must be unique only among inputs and among outputs. An input and an
    // output of one type may share a name.
    std::set<std::string> inputs, outputs;
    for (const PrimitiveKind& p : type.primitives) {
      if (const auto* in = std::get_if<InputPrimitive>(&p)) {
        EXPECT_TRUE(inputs.insert(in->name).second) << in->name;
      } else if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
        EXPECT_TRUE(outputs.insert(out->name).second) << out->name;
      }
    }
    EXPECT_TRUE(type.description && !type.description->empty());
    EXPECT_FALSE(type.keywords.empty());
    // Fatal because the summary is dereferenced next, so the first type without one ends the test.
    ASSERT_TRUE(type.documentation && type.documentation->summary);
    EXPECT_FALSE(type.documentation->summary->empty());
    EXPECT_EQ(type.version, "1.0");
  }
}

TEST(CatalogContent, EveryDocumentedFormulaHasAnImage) {
  int formulas = 0;
  for (const auto& e : compiled_catalog().types) {
    // Missing documentation is not reported here, since the test above already requires it.
    if (!e.type.documentation) continue;
    // Both formula lists are optional, and an absent one is replaced by an empty list, so it adds
    // nothing.
    for (const auto* list : {&e.type.documentation->formula, &e.type.documentation->formula_discrete}) {
      for (const std::string& f : list->value_or(std::vector<std::string>{})) {
        ++formulas;
        // The lookup takes the formula's text itself, so after a change to a formula an image must
        // be found for the new text.
        EXPECT_TRUE(find_formula_svg(f)) << e.type.name << ": " << f;
      }
    }
  }
  // Makes sure the loops met at least one formula; without any, the lookups above would never have
  // run.
  EXPECT_GT(formulas, 0);
}

TEST(CatalogContent, ControlFileHoldsTheStateMachineTemplate) {
  const auto& groups = compiled_catalog().groups;
  ASSERT_EQ(groups.size(), 1u);
  // The template is rebuilt in full and compared as one record, so a change to its texts,
  // keywords, positions or wiring shows up here.
  GroupTemplate expected;
  expected.name = "StateMachineControl";
  expected.display_name = "State Machine + Mode Selector";
  expected.category = "Control";
  expected.description = "Places a StateMachine and ModeSelector pair, pre-wired together for mode-switched control.";
  expected.keywords = {"state", "mode", "fsm", "selector", "combo"};
  expected.blocks = {{"StateMachine", {0, -10}, {}}, {"ModeSelector", {0, 12.5f}, {}}};
  // The numbers are positions in the block list above: the port "state" of block 0, the
  // StateMachine, is joined to "select" of block 1, the ModeSelector. Reordering the blocks would
  // mean renumbering this.
  expected.connections = {{0, "state", 1, "select"}};
  EXPECT_EQ(groups[0], expected);
}

}  // namespace
}  // namespace qv
