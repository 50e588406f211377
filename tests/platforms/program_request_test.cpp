// The program request, prepared from small projects through the real port
// synchronisation, flattening, simulation build and main-source generation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "base/platform.h"
#include "base/text.h"
#include "codegen/drawn_project.h"
#include "model/chip_settings.h"
#include "model/flattener/project_builder.h"
#include "codegen/desktop_harness.h"
#include "platforms/stm32/firmware_main.h"
#include "platforms/stm32/program_request.h"
#include "simulation/model_preparation.h"

namespace qv {
namespace {

using test::ProjectBuilder;
using test::shipped_catalogue;
using test::text;

// Built on the first call and shared by the tests after that, hence const. A test that needs other
// definitions edits a copy, as the overlay test does.
const HardwareRegistry& hardware() {
  static const HardwareRegistry registry = HardwareRegistry::from_embedded();
  return registry;
}

using RequestResult = Result<ProgramRequest, ProgramRequestFailure>;

// The project is taken by mutable reference because preparing a request changes it: scope labels
// are rewritten as column names, and several tests read them back from the project afterwards.
RequestResult prepare(Project& project, ToolchainMode mode = ToolchainMode::Auto) {
  return prepare_program_request({shipped_catalogue(), hardware(), mode}, project);
}

// A main sheet with a ProjectSettings block (its defaults with `settings` applied) and
// an integrator, so that the model has a state.
struct SettingsProject : ProjectBuilder {
  explicit SettingsProject(ParameterMap settings = {}) {
    // This has to stay the first block added, since without() looks for the settings at blocks[0].
    block(main(), "ProjectSettings", 1, {20, 20}, std::move(settings));
    block(main(), "Integrator", 2, {60, 20});
  }
  // Takes settings out of the block, as an older project file may lack them.
  SettingsProject& without(std::initializer_list<const char*> names) {
    for (const char* name : names) project.main_sheet().blocks[0].parameter_values.erase(name);
    return *this;
  }
};

// An accepted request gives "no error", so a case that should have been refused fails with a
// readable difference instead of reading an error that is not there.
std::string error_of(const RequestResult& r) { return r ? "no error" : r.error(); }

// Collects labels in block order, from blocks of every type. A block whose label is missing or is
// not a String adds nothing, so positions in the result need not match positions on the sheet.
std::vector<std::string> labels(const Sheet& sheet) {
  std::vector<std::string> out;
  for (const Block& b : sheet.blocks)
    if (const std::string* label = b.string_parameter("label")) out.push_back(*label);
  return out;
}

TEST(ProgramRequest, WithoutProjectSettingsTheDefaultsStand) {
  ProjectBuilder p;
  p.block(p.main(), "Integrator", 2, {60, 20});
  // There is no ProjectSettings block here, so each value below comes from the defaults of the
  // request itself. The toolchain mode is the exception: it is an argument, and is passed on
  // unchanged.
  const RequestResult r = prepare(p.project, ToolchainMode::Portable);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->chip, "STM32F411CE");
  EXPECT_EQ(r->target, "thumbv7em-none-eabihf");
  EXPECT_EQ(r->hal_crate, "stm32f4xx-hal");
  EXPECT_EQ(r->hal_features, "[\"stm32f411\"]");
  EXPECT_EQ(r->flash_origin + " " + r->flash_length, "0x08000000 512K");
  EXPECT_EQ(r->ram_origin + " " + r->ram_length, "0x20000000 128K");
  EXPECT_EQ(r->reporting_format, ReportingFormat::Binary);
  EXPECT_FALSE(r->micromath);
  EXPECT_FALSE(r->uses_trig);
  EXPECT_EQ(r->toolchain_mode, ToolchainMode::Portable);
  EXPECT_NE(r->main_source.find("#![no_main]"), std::string::npos);
}

TEST(ProgramRequest, MissingMainSheet) {
  ProjectBuilder p;
  // No sheet has this id, so the request is refused while looking up the main sheet, before any
  // setting is read.
  p.project.main_sheet_id = SheetId{99};
  EXPECT_EQ(error_of(prepare(p.project)), "Main sheet missing from project");
}

TEST(ProgramRequest, ChipModels) {
  const struct {
    const char* chip;
    const char* error;  // empty: accepted as written
  } cases[] = {
      {"STM32F411CE", ""},
      {"STM32F411CEU6", ""},  // found by its longest known prefix
      {"STM32G431CB", ""},
      {"STM32F411CE;", "Invalid characters in chip model 'STM32F411CE;'"},
      {"STM32 F411CE", "Invalid characters in chip model 'STM32 F411CE'"},
      {"STM32H743ZI",
       "Security Violation: Unsupported chip model 'STM32H743ZI'. Please use a supported model (e.g., STM32F411CE)."},
  };
  for (const auto& c : cases) {
    SettingsProject p({{"chip_model", text(c.chip)}});
    p.without({"hal_crate", "hal_features"});  // the chip's family chooses them
    const RequestResult r = prepare(p.project);
    // Tests the first character: an empty text marks a chip that is accepted.
    if (*c.error) {
      EXPECT_EQ(error_of(r), c.error) << c.chip;
    } else {
      ASSERT_TRUE(r) << c.chip << ": " << r.error();
      // The request keeps the name as the project wrote it, also when only a prefix was matched:
      // STM32F411CEU6 does not become STM32F411CE.
      EXPECT_EQ(r->chip, c.chip);
    }
  }
}

TEST(ProgramRequest, WellFormedCrateTexts) {
  const struct {
    const char* label;
    const char* key;
    const char* value;
    // A pointer to member lets each row name the request field it checks, so one loop covers both
    // the features and the target.
    std::string ProgramRequest::*field;
    const char* expected;
  } cases[] = {
      {"two quoted features", "hal_features", "[\"stm32f411\", \"rtic\"]", &ProgramRequest::hal_features,
       "[\"stm32f411\", \"rtic\"]"},
      {"as the chip settings write them", "hal_features", "[\"stm32f411\"]\n", &ProgramRequest::hal_features,
       "[\"stm32f411\"]"},
      {"a bare feature", "hal_features", "stm32f411", &ProgramRequest::hal_features, "stm32f411"},
      {"a target", "architecture", "thumbv7m-none-eabi", &ProgramRequest::target, "thumbv7m-none-eabi"},
      {"a target with a dot", "architecture", "thumbv8m.main-none-eabihf", &ProgramRequest::target,
       "thumbv8m.main-none-eabihf"},
  };
  for (const auto& c : cases) {
    SettingsProject p({{"chip_model", text("STM32F411CE")}, {c.key, text(c.value)}});
    const RequestResult r = prepare(p.project);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    // Text that is accepted is carried over as written, down to the blank after the comma and the
    // missing brackets of a bare feature. Only the line feed after a list is dropped.
    EXPECT_EQ((*r).*c.field, c.expected) << c.label;
  }
}

// A HAL setting or target that is not well-formed refuses the request, naming the
// setting and its text, before anything is built: it used to be passed over, so a G431
// project was built with the F4 HAL's defaults.
TEST(ProgramRequest, MalformedCrateTextsAreConfigErrors) {
  // The tail shared by the messages about features. In front of it stands the refused text with
  // its double quotes escaped, which is why the expected strings below carry doubled escapes.
  const std::string features_rule =
      ": write [\"feature\", ...] with feature names of ASCII letters, digits, '_', '-', '+' and '.'";
  const struct {
    const char* label;
    const char* key;
    const char* value;
    std::string error;
  } cases[] = {
      {"single quotes", "hal_features", "['stm32g431']", "Invalid HAL Features (hal_features) \"['stm32g431']\"" + features_rule},
      {"a semicolon", "hal_features", "[\"stm32g431\"; \"rt\"]",
       "Invalid HAL Features (hal_features) \"[\\\"stm32g431\\\"; \\\"rt\\\"]\"" + features_rule},
      {"a bracket left open", "hal_features", "[\"stm32g431\"", "Invalid HAL Features (hal_features) \"[\\\"stm32g431\\\"\"" + features_rule},
      {"an empty feature", "hal_features", "[\"stm32g431\",, \"rt\"]",
       "Invalid HAL Features (hal_features) \"[\\\"stm32g431\\\",, \\\"rt\\\"]\"" + features_rule},
      {"a trailing blank", "hal_crate", "stm32g4xx-hal ",
       "Invalid HAL Crate (hal_crate) \"stm32g4xx-hal \": a crate name is ASCII letters, digits, '-' and '_'"},
      {"a slash", "hal_crate", "../stm32f4xx-hal",
       "Invalid HAL Crate (hal_crate) \"../stm32f4xx-hal\": a crate name is ASCII letters, digits, '-' and '_'"},
      {"a crate no family builds with", "hal_crate", "stm32h7xx-hal", "Unsupported HAL crate 'stm32h7xx-hal'"},
      {"a letter outside ASCII", "architecture", "thumbv7em-n\xC3\xB6ne-eabihf",
       "Invalid Target Architecture (architecture) \"thumbv7em-n\xC3\xB6ne-eabihf\": a target triple is ASCII letters, "
       "digits, '-', '_' and '.', e.g. thumbv7em-none-eabihf"},
      {"a blank", "architecture", "thumbv7m none",
       "Invalid Target Architecture (architecture) \"thumbv7m none\": a target triple is ASCII letters, digits, '-', "
       "'_' and '.', e.g. thumbv7em-none-eabihf"},
      {"empty", "architecture", "",
       "Invalid Target Architecture (architecture) \"\": a target triple is ASCII letters, digits, '-', '_' and '.', "
       "e.g. thumbv7em-none-eabihf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from a crate and features that suit the G431 and then replaces one setting, so the
    // message can only be about the text under test.
    ParameterMap settings{{"chip_model", text("STM32G431CB")}, {"hal_crate", text("stm32g4xx-hal")},
                          {"hal_features", text("[\"stm32g431\"]")}};
    // The key may already be in the map; a plain insert would keep the good value and the case
    // would test nothing.
    settings.insert_or_assign(c.key, text(c.value));
    SettingsProject p(std::move(settings));
    EXPECT_EQ(error_of(prepare(p.project)), c.error);
  }
}

// A hardware overlay whose G431 features hold a double quote and a line feed: switching
// the project to the chip writes them into its settings, and Program refuses them.
TEST(ProgramRequest, FeaturesOfAnOverlayThatAreNotWellFormed) {
  HardwareRegistry overlay = hardware();
  // at() throws if the registry has no such family, so a renamed family stops the test here
  // instead of silently adding an empty one.
  overlay.families.at("STM32G431").metadata.hal_features = std::vector<std::string>{"stm32g431\"\n[patch]"};
  build_hardware_definitions(overlay);
  SettingsProject p;
  ASSERT_TRUE(p.project.apply_chip_model(shipped_catalogue(), overlay, "STM32G431CB"));
  // Calls the request directly, because prepare() passes the shared registry. The chip switch
  // above and the request have to see the same overlay.
  const RequestResult r = prepare_program_request({shipped_catalogue(), overlay, ToolchainMode::Auto}, p.project);
  // The quote and both line feeds appear escaped, which keeps the message on one line. The last
  // one is the line feed the chip switch writes after the list; it is quoted here although a
  // well-formed list passes with it.
  EXPECT_EQ(error_of(r),
            "Invalid HAL Features (hal_features) \"[\\\"stm32g431\\\"\\n[patch]\\\"]\\n\"" + std::string(
                ": write [\"feature\", ...] with feature names of ASCII letters, digits, '_', '-', '+' and '.'"));
}

TEST(ProgramRequest, MemorySettingsMustBeAddressesAndSizes) {
  // Origins are a lower-case 0x and up to eight hex digits in either case. Lengths are decimal
  // digits, with K or M after them or nothing at all.
  const struct {
    const char* key;
    const char* value;
  } valid[] = {
      {"flash_origin", "0x08000000"}, {"ram_origin", "0x0"},       {"ram_origin", "0xfFfFfFfF"},
      {"flash_length", "1024K"},      {"ram_length", "2M"},        {"ram_length", "65536"},
  };
  for (const auto& c : valid) {
    SettingsProject p({{c.key, text(c.value)}});
    const RequestResult r = prepare(p.project);
    EXPECT_TRUE(r) << c.key << " = " << c.value << ": " << error_of(r);
  }

  // Each row breaks one part of the form: 0x without digits, nine digits instead of eight, no
  // prefix, an upper-case X, a letter beyond f, a two-letter unit, a unit without a number,
  // nothing at all, further lines after the value, and a sign.
  const struct {
    const char* key;
    const char* value;
  } invalid[] = {
      {"flash_origin", "0x"},
      {"flash_origin", "0x123456789"},
      {"flash_origin", "08000000"},
      {"ram_origin", "0X20000000"},
      {"ram_origin", "0x2000000g"},
      {"flash_length", "512KB"},
      {"flash_length", "K"},
      {"ram_length", ""},
      {"ram_length", "128K\n}\nSECTIONS {"},
      {"ram_length", "-128K"},
  };
  for (const auto& c : invalid) {
    SettingsProject p({{c.key, text(c.value)}});
    // The message repeats the text unescaped, so the case with line feeds expects them as they
    // are, unlike the messages about HAL settings.
    EXPECT_EQ(error_of(prepare(p.project)), "Invalid memory setting '" + std::string(c.value) + "' for " + c.key);
  }
}

TEST(ProgramRequest, OnlyHalCratesOfTheHardwareDefinitions) {
  SettingsProject g4({{"chip_model", text("STM32G431CB")}, {"hal_crate", text("stm32g4xx-hal")}});
  // With the features taken out the family supplies them; features of another family would be
  // refused and hide what is tested here, the crate.
  g4.without({"hal_features"});
  const RequestResult r = prepare(g4.project);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->hal_crate, "stm32g4xx-hal");

  // serde is a well-formed crate name, so it passes the spelling rule and is refused only because
  // no hardware definition builds with it. Hence "Unsupported" and not "Invalid".
  SettingsProject other({{"hal_crate", text("serde")}});
  EXPECT_EQ(error_of(prepare(other.project)), "Unsupported HAL crate 'serde'");
}

// The HAL settings belong to the chip's family: one that is missing or not a String
// takes the family's, and a HAL crate or chip feature of another family is refused,
// naming the setting, its text and the chip (a G431 project used to get the F4 HAL and
// the stm32f411 feature, and the firmware's main source the F4 HAL's prelude).
TEST(ProgramRequest, HalSettingsFollowTheChipFamily) {
  const ParameterValue none = ParameterValue::int_value(0);  // stands for a missing setting
  // Rows with an empty error are accepted and compared with the expected crate and features; in
  // the others those two columns are left empty and not looked at.
  const struct {
    const char* chip;
    ParameterValue crate, features;
    const char* expected_crate;
    const char* expected_features;
    std::string error;
  } cases[] = {
      {"STM32G431CB", none, none, "stm32g4xx-hal", "[\"stm32g431\"]", ""},
      {"STM32G431CB", ParameterValue::int_value(3), ParameterValue::bool_value(true), "stm32g4xx-hal",
       "[\"stm32g431\"]", ""},
      {"STM32F405RG", none, none, "stm32f4xx-hal", "[\"stm32f405\"]", ""},
      {"STM32G431CB", text("stm32g4xx-hal"), text("[\"stm32g431\", \"rt\"]"), "stm32g4xx-hal",
       "[\"stm32g431\", \"rt\"]", ""},
      {"STM32G431CB", text("stm32f4xx-hal"), none, "", "",
       "Invalid HAL Crate (hal_crate) \"stm32f4xx-hal\": STM32G431CB builds with stm32g4xx-hal"},
      {"STM32G431CB", none, text("[\"stm32f411\"]"), "", "",
       "Invalid HAL Features (hal_features) \"[\\\"stm32f411\\\"]\": stm32f411 is a feature of STM32F411, not of "
       "STM32G431CB (stm32g431)"},
      {"STM32F411CE", text("stm32g4xx-hal"), none, "", "",
       "Invalid HAL Crate (hal_crate) \"stm32g4xx-hal\": STM32F411CE builds with stm32f4xx-hal"},
      {"STM32F411CE", none, text("stm32f405"), "", "",
       "Invalid HAL Features (hal_features) \"stm32f405\": stm32f405 is a feature of STM32F405, not of STM32F411CE "
       "(stm32f411)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.crate.fmt() + " " + c.features.fmt());
    SettingsProject p({{"chip_model", text(c.chip)}, {"hal_crate", c.crate}, {"hal_features", c.features}});
    // Only the value that stands for a missing setting is erased. The Integer 3 and the Bool stay
    // in the block, so the second row does test settings of the wrong type and not absent ones.
    if (c.crate == none) p.without({"hal_crate"});
    if (c.features == none) p.without({"hal_features"});
    const RequestResult r = prepare(p.project);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->hal_crate, c.expected_crate);
    EXPECT_EQ(r->hal_features, c.expected_features);
    // Cargo names the crate with hyphens, but a Rust path needs underscores: stm32g4xx-hal is used
    // as stm32g4xx_hal. This ties the crate in the request to the one the source is written for.
    EXPECT_NE(r->main_source.find("use " + replace_all(c.expected_crate, "-", "_") + "::"), std::string::npos);
  }
}

TEST(ProgramRequest, ChipSettingsWrittenByTheChipSwitchAllPass) {
  SettingsProject p;
  ASSERT_TRUE(p.project.apply_chip_model(shipped_catalogue(), hardware(), "STM32G431CB"));
  const RequestResult r = prepare(p.project);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->chip, "STM32G431CB");
  EXPECT_EQ(r->hal_crate, "stm32g4xx-hal");
  EXPECT_EQ(r->hal_features, "[\"stm32g431\"]") << "the list's final line feed is not part of it";
  // Compared with the setting the chip switch has just written, not with a literal, so the test
  // holds whatever RAM size the definitions give this chip.
  EXPECT_EQ(r->ram_length, *find_project_settings_block(p.project.main_sheet(), shipped_catalogue())
                                 ->string_parameter("ram_length"));
}

TEST(ProgramRequest, ScopeLabelsBecomeUniqueColumnNames) {
  ProjectBuilder p;
  // A null label removes the parameter, while an empty one stays in the block as an empty String.
  // Both cases are needed, since they reach the fallback name by different ways.
  const auto add = [&](const char* type, std::uint64_t id, const char* label) {
    Block& b = p.block(p.main(), type, id, {20.0f * static_cast<float>(id), 20});
    if (label)
      b.parameter_values.insert_or_assign("label", text(label));
    else
      b.parameter_values.erase("label");
  };
  add("Scope", 1, "Speed");
  add("Scope", 2, "Speed");
  add("Scope", 3, "Speed");
  add("Scope", 4, nullptr);
  add("Scope", 5, "");
  add("Constant", 6, "Level");
  add("DigitalScope", 7, "Level");
  add("Scope", 8, "a,b");
  add("Scope", 9, "a;b");
  add("Scope", 10, "x:\ty");
  add("Scope", 11, "motor.speed");
  ASSERT_TRUE(prepare(p.project));
  // Names are made unique after their characters are replaced: "a,b" and "a;b" both turn into a_b,
  // so the second becomes a_b_1. Each refused character gives its own underscore, hence x__y for a
  // colon and a tab. Missing and empty labels fall back to Scope and are numbered alike. The
  // Constant's label counts too, which makes the DigitalScope Level_1.
  EXPECT_EQ(labels(p.project.main_sheet()),
            (std::vector<std::string>{"Speed", "Speed_1", "Speed_2", "Scope", "Scope_1", "Level", "Level_1", "a_b",
                                      "a_b_1", "x__y", "motor_speed"}));
}

// The desktop program's CSV header, the firmware's columns from Export STM32 Code and
// from Program, and the labels Program leaves for the console's intake name the
// columns alike, every name once.
TEST(ProgramRequest, EveryPathNamesTheColumnsAlike) {
  test::DrawnProject drawn("Euler", 0.01f);
  drawn.add("SineSource", 1);
  // The labels cover the ways a name can change: two that collide once cleaned, a dot, one that
  // equals the time column and so becomes Time_1, and an empty one that falls back to Scope.
  const char* labels_drawn[] = {"x,y", "x;y", "motor.speed", "Time", ""};
  for (std::uint64_t k = 0; k < std::size(labels_drawn); ++k)
    drawn.add("Scope", 2 + k, {{"label", text(labels_drawn[k])}}).wire(1, "out", 2 + k, "in");
  const std::string columns = "x_y,x_y_1,motor_speed,Time_1,Scope";

  Project project = drawn.reopened();
  // One prepared model feeds both the desktop program and the exported firmware, so a difference
  // between their columns could only come from the generators.
  Result<PreparedModel, PreparationFailure> model = prepare_model(project, shipped_catalogue());
  ASSERT_TRUE(model) << model.error();
  ExportSettings settings = read_export_settings(model->flat.sheet.blocks, shipped_catalogue());
  const Result<std::string> desktop = desktop_program(model->simulation, &model->flat.block_origins, settings, {});
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_NE(desktop->find("    println!(\"Time," + columns + "\");\n"), std::string::npos);
  const Result<std::string> firmware = stm32_program(model->simulation, &model->flat.block_origins,
                                                     project.main_sheet().blocks, shipped_catalogue(), settings, {});
  ASSERT_TRUE(firmware) << firmware.error();
  EXPECT_NE(firmware->find("rprintln!(\"Time," + columns + "\");"), std::string::npos);
  EXPECT_NE(firmware->find("Cols=x_y:Float;x_y_1:Float;motor_speed:Float;Time_1:Float;Scope:Float\""),
            std::string::npos);

  // Program starts again from the project and prepares its own model, which makes this the third
  // path to the same names.
  const RequestResult programmed = prepare(project);
  ASSERT_TRUE(programmed) << programmed.error();
  std::vector<std::string> scope_labels = labels(project.main_sheet());
  // The scopes were drawn last, so their labels are the last five; labels of blocks in front of
  // them are dropped. The subtraction needs at least five labels on the sheet.
  scope_labels.erase(scope_labels.begin(), scope_labels.end() - 5);
  EXPECT_EQ(scope_labels, (std::vector<std::string>{"x_y", "x_y_1", "motor_speed", "Time_1", "Scope"}));
  EXPECT_NE(programmed->main_source.find("Cols=x_y:Float;x_y_1:Float;motor_speed:Float;Time_1:Float;Scope:Float"),
            std::string::npos);
}

TEST(ProgramRequest, TheProjectsSolverIsSimulatedAndProgrammed) {
  // A line of each method's state update in the generated step function.
  const std::string euler = "new_state_float[i] += sys.d_state_float[i] * dt;";
  const std::string tustin = "0.5 * dt * (sys.d_state_float[i] + sys.prev_d_state_float[i])";
  const std::string rk4 = "accum[i] += 2.0 * sys.d_state_float[i];";
  // The step is a reference, not a copy, because the loop below tells the expected text by its
  // address. A std::string member would have an address of its own, and no line would ever count
  // as the expected one.
  const struct {
    const char* solver;
    const std::string& step;
  } cases[] = {{"Tustin", tustin}, {"Tustin (Explicit)", tustin}, {"RK4", rk4}, {"Euler", euler}, {"euler", rk4}};
  for (const auto& c : cases) {
    SettingsProject p({{"solver", text(c.solver)}});
    const RequestResult r = prepare(p.project);
    ASSERT_TRUE(r) << r.error();
    // Looks for all three lines each time: the chosen method's must be there and the other two
    // must not. Solver names are matched exactly, so "euler" in lower case gets RK4.
    for (const std::string* step : {&euler, &tustin, &rk4})
      EXPECT_EQ(r->main_source.find(*step) != std::string::npos, step == &c.step) << c.solver << ": " << *step;
  }
}

// Only the exact style "Auditable" programs the audit-friendly form, headed by its
// block inventory.
TEST(ProgramRequest, TheCodegenStyleChoosesTheForm) {
  // A source, a state and a scope in a row, so that the inventory has blocks to list and the sheet
  // has no open input.
  test::DrawnProject drawn("Euler", 0.01f);
  drawn.add("SineSource", 1).add("Integrator", 2).add("Scope", 3, {{"label", text("x")}});
  drawn.wire(1, "out", 2, "in").wire(2, "out", 3, "in");
  for (const char* style : {"Compact", "Auditable", "auditable"}) {
    // Reopened for each style, so that neither the style nor the changes a request makes to its
    // project carry over to the next round.
    Project project = drawn.reopened();
    for (Block& block : project.main_sheet().blocks)
      if (block.block_type_id == "ProjectSettings") block.parameter_values["codegen_style"] = text(style);
    const RequestResult r = prepare(project);
    ASSERT_TRUE(r) << style << ": " << r.error();
    // The lower-case "auditable" must give the same answer as "Compact": the style is not matched
    // without regard to case.
    EXPECT_EQ(r->main_source.find("BLOCK INVENTORY") != std::string::npos, std::string_view(style) == "Auditable")
        << style;
  }
}

TEST(ProgramRequest, TrigAndMathLibrary) {
  SettingsProject p({{"math_library", text("Micromath")}, {"reporting_format", text("Text")}});
  // The sine source is what sets uses_trig; the project of the defaults test has only an
  // integrator, and there the flag is false.
  p.block(p.main(), "SineSource", 3, {100, 20});
  const RequestResult r = prepare(p.project);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->uses_trig);
  EXPECT_TRUE(r->micromath);
  EXPECT_EQ(r->reporting_format, ReportingFormat::Text);
}

// A saved project's crate lies beside its file; a project not saved has a private
// folder of its own for as long as it stays unsaved.
TEST(ProgramRequest, CrateFolder) {
  namespace fs = std::filesystem;
  // Taken from the platform and not from the system's temp folder, because the parent of the crate
  // folders is compared with it below.
  const Result<fs::path> temp = platform::private_temp_folder();
  ASSERT_TRUE(temp) << temp.error();

  SettingsProject first;
  first.project.path = "Untitled 2";  // a name, not a file
  const RequestResult a = prepare(first.project);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->unsaved_project);
  // The path has three levels: the private temp folder, one folder per unsaved project, and
  // stm32_firmware inside it. The checks on name and permissions concern the middle one.
  const fs::path folder = fs::path(a->project_dir).parent_path();
  EXPECT_EQ(fs::path(a->project_dir).filename(), "stm32_firmware");
  EXPECT_EQ(folder.parent_path(), *temp);
  EXPECT_TRUE(folder.filename().string().starts_with("project-")) << folder;
  // The mask leaves out the set-id and sticky bits, so only the read, write and execute bits are
  // compared: all for the owner, none for group or others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const RequestResult again = prepare(first.project);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->project_dir, a->project_dir) << "the same unsaved project, the same folder";

  // The same content as the first project but another object, so the folder cannot be derived from
  // what the project contains.
  SettingsProject second;
  const RequestResult b = prepare(second.project);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(b->project_dir, a->project_dir) << "another unsaved project, another folder";

  fs::remove_all(folder);  // cleared away behind the application's back
  const RequestResult remade = prepare(first.project);
  ASSERT_TRUE(remade) << remade.error();
  // Asks for the folder in the new answer and not for the old path, so the test does not demand
  // that the remade folder has the same name.
  EXPECT_TRUE(fs::is_directory(fs::path(remade->project_dir).parent_path()));
  fs::remove_all(fs::path(remade->project_dir).parent_path());
  fs::remove_all(fs::path(b->project_dir).parent_path());

  // The process id keeps test runs that share the temp folder from using, or removing, each
  // other's files.
  const fs::path saved = *temp / ("saved-" + std::to_string(::getpid()));
  fs::create_directories(saved);
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the request is prepared.
  std::ofstream(saved / "motor.json") << "{}";
  // The project that had a temporary folder now names a real file. The crate has to move beside
  // it, so the folder remembered for the unsaved project must not win.
  first.project.path = (saved / "motor.json").string();
  const RequestResult beside = prepare(first.project);
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_FALSE(beside->unsaved_project);
  EXPECT_EQ(beside->project_dir, (saved / "stm32_firmware").string());
  fs::remove_all(saved);
}

// A model that Simulate refuses is refused with Simulate's lines.
TEST(ProgramRequest, ErrorsInTheBlockDiagramRefuseTheRequest) {
  test::DrawnProject drawn("Euler", 0.01f);
  // A logic output wired to the input of a DigitalScope, which does not accept its type: the
  // smallest drawing that has a block error.
  drawn.add("LogicConstant", 1).add("DigitalScope", 2, {{"label", text("d")}}).wire(1, "out", 2, "in");
  Project project = drawn.reopened();
  const RequestResult r = prepare(project);
  ASSERT_FALSE(r);
  // The error itself is only the summary. The failure carries the details twice, as lines to print
  // and as marks that name sheet, block, port and reason.
  EXPECT_EQ(r.error(), "Errors in the block diagram.");
  EXPECT_EQ(r.failure().diagram_errors,
            std::vector<std::string>{"Simulation Blocked - Block Error at Digital Scope 'DigitalScope_0002' on Main "
                                     "(ID 0002): Input 'in' - Type mismatch"});
  EXPECT_EQ(r.failure().marks, (std::vector<BlockMark>{{project.main_sheet_id, ObjectId{2}, "in", "Type mismatch"}}));
}

// Block code the generated Rust cannot be built from, even in a branch no run takes:
// Program refuses it, naming block, section and line, before any code is written.
TEST(ProgramRequest, AStrictTypeErrorRefusesTheRequest) {
  SettingsProject p;
  // Init sets out to 0.0, so only the evaluate code is at fault. Its first branch multiplies a
  // Float by the Integer 2, which is refused even though t is not below zero in a run.
  p.block(p.main(), "Gain", 3, {100, 20},
          {{"_compiled_init", text("out = 0.0;")}, {"_compiled_eval", text("out = if t < 0.0 { in * 2 } else { in };")}});
  // The message names the block, the section and the line within that section, and shows the
  // operands with their values: the unwired input as Float(0.0) and the literal as Integer(2).
  EXPECT_EQ(error_of(prepare(p.project)),
            "block Gain 'Gain_0003' on Main (ID 0003), `evaluate` line 1, cannot be generated (rustc rejects the operator the "
            "language refuses here): Strict Type Error: Mul (*) operator requires two Float operands. Got Float(0.0) "
            "and Integer(2). Use explicit conversion or Q31-specific operator (*q).");
}

TEST(ProgramRequest, FlatteningFailureKeepsTheLabels) {
  SettingsProject p;
  // The block refers to a sheet that does not exist, so the project fails in flattening and gets
  // no further.
  p.subsystem(p.main(), 3, {100, 20}, "Nowhere");
  p.block(p.main(), "Scope", 4, {140, 20}, {{"label", text("a,b")}});
  EXPECT_EQ(error_of(prepare(p.project)), "Flattening failed: Subsystem references unknown sheet 'Nowhere'");
  // Labels are rewritten before flattening, and a later failure does not undo it. A caller must
  // not assume that a refused request leaves the project as it was. The scope was added last, so
  // its label is the last one.
  EXPECT_EQ(labels(p.project.main_sheet()).back(), "a_b");
}

// A chip name the catalogue knows in other letters, or that its part names begin with,
// is called unknown, naming the catalogue's parts, rather than refused as a security
// violation.
TEST(ProgramRequest, AChipNameInOtherLettersIsUnknown) {
  // A name that differs only in case gets one suggestion, which keeps its suffix: Stm32G431cbu6
  // leads to STM32G431CBU6. A name that parts begin with lists those parts, as STM32F41 does with
  // three. One that is near nothing in the catalogue, such as stm32h743zi, still gets the older
  // message.
  const struct {
    const char* chip;
    std::string error;
  } cases[] = {
      {"stm32f411ce", "Unknown chip model 'stm32f411ce': chip names are matched as the catalogue writes them; did you "
                      "mean STM32F411CE?"},
      {"Stm32G431cbu6", "Unknown chip model 'Stm32G431cbu6': chip names are matched as the catalogue writes them; did "
                        "you mean STM32G431CBU6?"},
      // A name without its package letters is no part either.
      {"STM32F411", "Unknown chip model 'STM32F411': chip names include the package letters; did you mean STM32F411CE?"},
      {"stm32g431", "Unknown chip model 'stm32g431': chip names include the package letters; did you mean STM32G431CB or "
                    "STM32G431KB?"},
      {"STM32F41", "Unknown chip model 'STM32F41': chip names include the package letters; did you mean STM32F411CE, "
                   "STM32F412RE or STM32F413RG?"},
      {"stm32h743zi",
       "Security Violation: Unsupported chip model 'stm32h743zi'. Please use a supported model (e.g., STM32F411CE)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    SettingsProject p({{"chip_model", text(c.chip)}});
    // Without these two settings the chip name is the only thing that can be refused, so the
    // expected message cannot be displaced by one about the HAL.
    p.without({"hal_crate", "hal_features"});
    EXPECT_EQ(error_of(prepare(p.project)), c.error);
  }
}

// The HAL is built for exactly the chip: its own feature must be listed, and no other
// chip's, also one no hardware definition knows.
TEST(ProgramRequest, HalFeaturesMustNameTheChipItself) {
  const std::string invalid = "Invalid HAL Features (hal_features) ";
  // An empty list and an empty text count as written, so both are reported as lacking the chip's
  // feature; only a setting that is absent takes the family's. When the right feature stands
  // beside another chip's, it is the foreign one that is named.
  const struct {
    const char* chip;
    const char* features;
    std::string error;  // empty: accepted
  } cases[] = {
      {"STM32G431CB", "[\"stm32g474\"]",
       invalid + "\"[\\\"stm32g474\\\"]\": stm32g474 is not the feature of STM32G431CB (stm32g431)"},
      {"STM32G431CB", "[]", invalid + "\"[]\": the list lacks stm32g431, the feature of STM32G431CB"},
      {"STM32G431CB", "", invalid + "\"\": the list lacks stm32g431, the feature of STM32G431CB"},
      {"STM32G431CB", "[\"rt\"]", invalid + "\"[\\\"rt\\\"]\": the list lacks stm32g431, the feature of STM32G431CB"},
      {"STM32G431CB", "[\"stm32g431\", \"stm32g474\"]",
       invalid + "\"[\\\"stm32g431\\\", \\\"stm32g474\\\"]\": stm32g474 is not the feature of STM32G431CB (stm32g431)"},
      {"STM32F411CE", "[]", invalid + "\"[]\": the list lacks stm32f411, the feature of STM32F411CE"},
      {"STM32G431CB", "[\"stm32g431\", \"rt\"]", ""},
      {"STM32F411CE", "[\"stm32f411\", \"stm32_i2s_v12x\"]", ""},  // a feature, not a chip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.features);
    SettingsProject p({{"chip_model", text(c.chip)}, {"hal_features", text(c.features)}});
    // Only the crate is left to the family. The features have to stay in the block, even when
    // empty, since their text is what is judged.
    p.without({"hal_crate"});
    const RequestResult r = prepare(p.project);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
}

// Export STM32 Code of a project that names no HAL crate writes the chip family's, as
// Program does: every HAL path of a G431's main source is the G4 HAL's.
TEST(ProgramRequest, TheExportTakesTheChipFamilysHal) {
  // Holds the name as a Rust path writes it, with underscores, because it is looked for in
  // generated source and not in a manifest.
  const struct {
    const char* chip;
    std::string hal;
  } cases[] = {{"STM32G431CB", "stm32g4xx_hal"}, {"STM32F405RG", "stm32f4xx_hal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    SettingsProject p({{"chip_model", text(c.chip)}});
    p.without({"hal_crate", "hal_features"});
    Result<PreparedModel, PreparationFailure> model = prepare_model(p.project, shipped_catalogue());
    ASSERT_TRUE(model) << model.error();
    // Settings are read from the flattened sheet, while the call below is given the blocks of the
    // project's own main sheet. The two lists are not interchangeable.
    const ExportSettings settings = read_export_settings(model->flat.sheet.blocks, shipped_catalogue());
    const Result<std::string> exported = stm32_program(model->simulation, &model->flat.block_origins,
                                                       p.project.main_sheet().blocks, shipped_catalogue(), settings, {});
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_NE(exported->find("use " + c.hal + "::prelude::*;\n"), std::string::npos);
    // Gathers each distinct HAL name in the source, so a single leftover path of the other family
    // makes the set too large. An empty set fails as well, so a source without HAL paths cannot
    // pass.
    std::set<std::string> hal_paths;
    const std::regex hal_path("stm32[a-z0-9]+_hal");
    for (auto m = std::sregex_iterator(exported->begin(), exported->end(), hal_path); m != std::sregex_iterator(); ++m)
      hal_paths.insert(m->str());
    EXPECT_EQ(hal_paths, std::set<std::string>{c.hal});

    // Program is run on the same project and must choose the same HAL as the export did.
    const RequestResult programmed = prepare(p.project);
    ASSERT_TRUE(programmed) << programmed.error();
    EXPECT_NE(programmed->main_source.find("use " + c.hal + "::prelude::*;\n"), std::string::npos);
  }
}

// Export STM32 Code of a project whose hal_crate is another family's is refused with
// Program's words: its main source would mix the two HALs, which no crate builds.
TEST(ProgramRequest, TheExportRefusesAnotherFamilysHal) {
  const struct {
    const char* chip;
    const char* crate;
    std::string error;
  } cases[] = {
      {"STM32G431CB", "stm32f4xx-hal",
       "Invalid HAL Crate (hal_crate) \"stm32f4xx-hal\": STM32G431CB builds with stm32g4xx-hal"},
      {"STM32F411CE", "stm32g4xx-hal",
       "Invalid HAL Crate (hal_crate) \"stm32g4xx-hal\": STM32F411CE builds with stm32f4xx-hal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    SettingsProject p({{"chip_model", text(c.chip)}, {"hal_crate", text(c.crate)}});
    p.without({"hal_features"});
    Result<PreparedModel, PreparationFailure> model = prepare_model(p.project, shipped_catalogue());
    // Preparing the model succeeds in spite of the wrong crate: the refusal has to come from
    // generating the firmware, not from the simulation side.
    ASSERT_TRUE(model) << model.error();
    const ExportSettings settings = read_export_settings(model->flat.sheet.blocks, shipped_catalogue());
    const Result<std::string> exported = stm32_program(model->simulation, &model->flat.block_origins,
                                                       p.project.main_sheet().blocks, shipped_catalogue(), settings, {});
    // If the export should go through after all, the text lists the HALs found in the source, so
    // the failed comparison shows whether they were mixed. On a refusal it is simply the error.
    std::string outcome = exported ? "exported, with" : exported.error();
    if (exported) {
      std::set<std::string> hal_paths;
      const std::regex hal_path("stm32[a-z0-9]+_hal");
      for (auto m = std::sregex_iterator(exported->begin(), exported->end(), hal_path); m != std::sregex_iterator(); ++m)
        hal_paths.insert(m->str());
      for (const std::string& hal : hal_paths) outcome += " " + hal;
    }
    EXPECT_EQ(outcome, c.error);
    // Both commands are held to one expected text, so their wording cannot drift apart.
    EXPECT_EQ(error_of(prepare(p.project)), c.error);
  }
}

// Export STM32 Code of a chip Program refuses is refused with Program's words, nothing
// exported: a name without its package letters, one no part has, one in other letters.
TEST(ProgramRequest, TheExportRefusesAChipProgramRefuses) {
  // One chip for each kind of refusal: a name that ends before the package letters, one with
  // letters that no part has, and one in lower case.
  const struct {
    const char* chip;
    std::string error;
  } cases[] = {
      {"STM32F411", "Unknown chip model 'STM32F411': chip names include the package letters; did you mean STM32F411CE?"},
      {"STM32F411XX",
       "Security Violation: Unsupported chip model 'STM32F411XX'. Please use a supported model (e.g., STM32F411CE)."},
      {"stm32f411ce", "Unknown chip model 'stm32f411ce': chip names are matched as the catalogue writes them; did you "
                      "mean STM32F411CE?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    SettingsProject p({{"chip_model", text(c.chip)}});
    p.without({"hal_crate", "hal_features"});
    Result<PreparedModel, PreparationFailure> model = prepare_model(p.project, shipped_catalogue());
    // An unknown chip does not stop the model from being prepared, so the project gets as far as
    // the export and is refused there.
    ASSERT_TRUE(model) << model.error();
    const ExportSettings settings = read_export_settings(model->flat.sheet.blocks, shipped_catalogue());
    const Result<std::string> exported = stm32_program(model->simulation, &model->flat.block_origins,
                                                       p.project.main_sheet().blocks, shipped_catalogue(), settings, {});
    // A successful export gives the word "exported", which matches none of the expected errors, so
    // a chip let through by mistake fails the case.
    EXPECT_EQ(exported ? std::string("exported") : exported.error(), c.error);
    EXPECT_EQ(error_of(prepare(p.project)), c.error);
  }
}

}  // namespace
}  // namespace qv
