// The firmware's dependencies: the table of releases, the rows of a request, the
// [dependencies] table as text, and how it replaces the one of an existing Cargo.toml.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "hardware/hardware_registry.h"
#include "hardware/resource_instances.h"  // k_monotonics_timers_release
#include "platforms/stm32/firmware_dependencies.h"
#include "service/toolchain.h"  // parse_rust_version

namespace qv {
namespace {

TEST(FirmwareDependencies, CrateFeatureChip) {
  const struct {
    const char* chip;
    const char* feature;
  } cases[] = {
      {"STM32F411CE", "stm32f411ce"},  {"STM32G474RET6", "stm32g474re"}, {"STM32F411CEU6", "stm32f411ce"},
      {"stm32f4", "stm32f4"},          {"ABCDEFGHIJKLMN", "abcdefghijklmn"},
  };
  for (const auto& c : cases) EXPECT_EQ(crate_feature_chip(c.chip), c.feature) << c.chip;
}

TEST(FirmwareDependencies, HalFeatureList) {
  using Features = std::vector<std::string>;
  const struct {
    const char* text;
    Features features;
  } cases[] = {
      {"[\"stm32f411\"]", {"stm32f411"}},
      {"stm32f411", {"stm32f411"}},
      {"", {}},
      {"[\"stm32f411\", \"rt\"]", {"stm32f411", "rt"}},
      {"[[\"a\",,  b ]]]", {"a", "b"}},
      {"][\"a\"[]", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hal_feature_list(c.text), c.features) << c.text;
}

std::vector<std::string> crates(const std::vector<FirmwareDependency>& rows) {
  std::vector<std::string> names;
  for (const FirmwareDependency& d : rows) names.push_back(d.crate);
  return names;
}

TEST(FirmwareDependencies, RowsOfARequest) {
  const std::vector<FirmwareDependency> rows = firmware_dependencies(ProgramRequest{});
  EXPECT_EQ(crates(rows), (std::vector<std::string>{"cortex-m", "cortex-m-rt", "embedded-hal", "rtic", "panic-halt",
                                                    "rtt-target", "stm32-metapac", "rtic-monotonics", "stm32f4xx-hal"}));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].line, "# Checking dependencies...\n");
  EXPECT_EQ(rows[6], (FirmwareDependency{"# Adding rtic-monotonics for chip: stm32f411ce\n", "stm32-metapac",
                                         {"stm32f411ce"}}));
  EXPECT_EQ(rows[7], (FirmwareDependency{{}, "rtic-monotonics", {"stm32_tim2", "stm32f411ce"}}));
  EXPECT_EQ(rows[8], (FirmwareDependency{{}, "stm32f4xx-hal", {"stm32f411"}}));

  ProgramRequest trig;
  trig.uses_trig = true;
  EXPECT_EQ(firmware_dependencies(trig)[6],
            (FirmwareDependency{"# Adding libm dependency (trig detected)...\n", "libm", {}}));
  trig.micromath = true;
  const std::vector<FirmwareDependency> micromath = firmware_dependencies(trig);
  EXPECT_EQ(micromath[6], (FirmwareDependency{"# Adding Micromath dependency...\n", "micromath", {}}));
  const std::vector<std::string> names = crates(micromath);
  EXPECT_EQ(std::find(names.begin(), names.end(), "libm"), names.end());

  ProgramRequest g4;
  g4.chip = "STM32G474RET6";
  g4.rtic_timer = "TIM5";
  g4.hal_features = "";
  const std::vector<FirmwareDependency> g4_rows = firmware_dependencies(g4);
  EXPECT_EQ(g4_rows[6].features, std::vector<std::string>{"stm32g474re"});
  EXPECT_EQ(g4_rows[7].features, (std::vector<std::string>{"stm32_tim5", "stm32g474re"}));
  EXPECT_TRUE(g4_rows[8].features.empty());
}

bool is_release(std::string_view version) {
  const std::vector<std::string_view> parts = split_on(version, ".");
  return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
           return !p.empty() && std::all_of(p.begin(), p.end(), is_ascii_digit);
         });
}

// Every row names one release or one commit, every HAL crate of the hardware
// definitions has a row, and a crate that a release itself depends on is required at
// the version that release asks for (rtic-monotonics and stm32-metapac).
TEST(FirmwareDependencies, OneReleaseOfEachCrateAndTheyAgree) {
  for (const FirmwareCrate& row : k_firmware_crates) {
    if (row.git.empty()) {
      EXPECT_TRUE(is_release(row.version)) << row.name << " " << row.version;
    } else {
      EXPECT_TRUE(row.version.empty()) << row.name;
      EXPECT_TRUE(row.git.starts_with("https://")) << row.name;
      EXPECT_TRUE(row.rev.size() == 40 && std::all_of(row.rev.begin(), row.rev.end(), is_ascii_hex_digit))
          << row.name << " is not pinned to a full commit: " << row.rev;
    }
    if (row.shares.empty()) continue;
    const FirmwareCrate* shared = find_firmware_crate(row.shares);
    ASSERT_NE(shared, nullptr) << row.name << " shares " << row.shares;
    EXPECT_EQ(shared->version, row.shares_version)
        << row.name << " " << row.version << " depends on " << row.shares << " " << row.shares_version
        << ": the firmware must require that release, or two copies are compiled";
  }
  const FirmwareCrate* monotonics = find_firmware_crate("rtic-monotonics");
  ASSERT_NE(monotonics, nullptr);
  EXPECT_EQ(monotonics->shares, "stm32-metapac");
  EXPECT_EQ(monotonics->version, k_monotonics_timers_release)
      << "the RTIC timers offered are the stm32_tim* features of another release: read them again";

  const auto& families = global_hardware_registry().families;
  ASSERT_FALSE(families.empty());
  for (const auto& [name, family] : families)
    EXPECT_TRUE(family.metadata.hal_crate && find_firmware_crate(*family.metadata.hal_crate)) << name;
  EXPECT_EQ(find_firmware_crate("serde"), nullptr);
}

// The oldest Rust each family's firmware builds with, as the toolchain check states it
// and the crate's rust-version says it. No crate the family uses may need a later one
// than its row records, and no row may record a later one than stated here. Below the
// pins cargo picks releases itself: only a cargo that reads
// resolver.incompatible-rust-versions (1.84, by cargo's documentation) keeps them within
// the rust-version, so a stated minimum below that lets in releases that need any Rust.
TEST(FirmwareDependencies, TheStatedMinimumRustCoversEveryPin) {
  const std::string by_resolver =
      "cargo's resolver.incompatible-rust-versions, which keeps the releases resolved below the pins within the "
      "crate's rust-version (the pins alone need ";
  const struct {
    const char* hal;
    const char* minimum;
    std::string needed_by;
  } stated[] = {
      {"stm32f4xx-hal", "1.84.0", by_resolver + "1.81.0: time 0.3.44, through stm32f4xx-hal 0.23.0)"},
      {"stm32g4xx-hal", "1.84.0",
       by_resolver +
           "1.75.0: embedded-hal-async 1.0.0 (through rtic-time 2.0.0), through rtic-monotonics 2.1.0)"},
  };
  const auto first_resolving_cargo = parse_rust_version("1.84.0");
  for (const auto& s : stated) {
    SCOPED_TRACE(s.hal);
    const RustMinimum minimum = firmware_rust_minimum(s.hal);
    EXPECT_EQ(minimum, (RustMinimum{s.minimum, s.needed_by, "1.84.0",
                                    "the resolver setting of the firmware's .cargo/config.toml "
                                    "(resolver.incompatible-rust-versions)"}));
    const auto limit = parse_rust_version(minimum.version);
    ASSERT_TRUE(limit) << minimum.version;
    EXPECT_GE(*limit, *first_resolving_cargo)
        << "an older cargo resolves the newest releases below the pins, whatever Rust they need";
    for (const FirmwareCrate& row : k_firmware_crates) {
      if (row.hal && row.name != s.hal) continue;
      for (const std::string_view version : {row.rust_version, row.raised_to}) {
        if (version.empty()) continue;
        const auto needs = parse_rust_version(version);
        ASSERT_TRUE(needs) << row.name << " records " << version;
        EXPECT_LE(*needs, *limit) << row.name << " " << row.version << " needs Rust " << version << " (" << row.raised_by
                                  << "), later than the stated " << s.minimum;
      }
    }
  }
  // Every family of the hardware definitions has its minimum; a HAL the table lacks adds nothing.
  for (const auto& [name, family] : global_hardware_registry().families)
    EXPECT_FALSE(firmware_rust_minimum(*family.metadata.hal_crate).version.empty()) << name;
  EXPECT_EQ(firmware_rust_minimum("other-hal").version, "1.84.0");
}

ProgramRequest g431_request() {
  ProgramRequest r;
  r.chip = "STM32G431CB";
  r.hal_crate = "stm32g4xx-hal";
  r.hal_features = "[\"stm32g431\"]";
  return r;
}

TEST(FirmwareDependencies, TableTextForF4AndG4) {
  ProgramRequest f4;
  f4.uses_trig = true;
  EXPECT_EQ(dependency_table_text(firmware_dependencies(f4)),
            "[dependencies]\n"
            "cortex-m = \"=0.7.7\"\n"
            "cortex-m-rt = \"=0.7.5\"\n"
            "embedded-hal = \"=1.0.0\"\n"
            "rtic = { version = \"=2.1.0\", features = [\"thumbv7-backend\"] }\n"
            "panic-halt = \"=0.2.0\"\n"
            "rtt-target = \"=0.6.0\"\n"
            "libm = \"=0.2.8\"\n"
            "stm32-metapac = { version = \"=15.0.0\", features = [\"stm32f411ce\"] }\n"
            "rtic-monotonics = { version = \"=2.1.0\", features = [\"stm32_tim2\", \"stm32f411ce\"] }\n"
            "stm32f4xx-hal = { version = \"=0.23.0\", features = [\"stm32f411\"] }\n");

  ProgramRequest g4 = g431_request();
  g4.micromath = true;
  g4.rtic_timer = "TIM3";
  EXPECT_EQ(dependency_table_text(firmware_dependencies(g4)),
            "[dependencies]\n"
            "cortex-m = \"=0.7.7\"\n"
            "cortex-m-rt = \"=0.7.5\"\n"
            "embedded-hal = \"=1.0.0\"\n"
            "rtic = { version = \"=2.1.0\", features = [\"thumbv7-backend\"] }\n"
            "panic-halt = \"=0.2.0\"\n"
            "rtt-target = \"=0.6.0\"\n"
            "micromath = \"=1.1.0\"\n"
            "stm32-metapac = { version = \"=15.0.0\", features = [\"stm32g431cb\"] }\n"
            "rtic-monotonics = { version = \"=2.1.0\", features = [\"stm32_tim3\", \"stm32g431cb\"] }\n"
            "stm32g4xx-hal = { git = \"https://github.com/stm32-rs/stm32g4xx-hal\", "
            "rev = \"f756ca4cdaa171547952a57ad2ef5a016a4c62a6\", features = [\"stm32g431\"] }\n");
}

// Texts from the project are written as TOML strings and keys, whatever they hold; a
// crate the table does not know gets the newest release.
TEST(FirmwareDependencies, TableTextOfUnusualTexts) {
  const std::vector<FirmwareDependency> rows{
      {{}, "rtic-monotonics", {"stm32_tim2\" ]\n[patch", "a\\b\x01"}},
      {{}, "other-hal", {}},
      {{}, "odd.hal", {"x"}},
  };
  EXPECT_EQ(dependency_table_text(rows),
            "[dependencies]\n"
            "rtic-monotonics = { version = \"=2.1.0\", features = [\"stm32_tim2\\\" ]\\u000A[patch\", "
            "\"a\\\\b\\u0001\"] }\n"
            "other-hal = \"*\"\n"
            "\"odd.hal\" = { version = \"*\", features = [\"x\"] }\n");
}

}  // namespace
}  // namespace qv
