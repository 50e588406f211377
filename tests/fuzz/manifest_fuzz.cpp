// The manifests the application reads: the update manifest, as the update check reads
// it from the network, and the firmware crate's Cargo.toml, as a Program rewrites it.
// A Cargo.toml that parses still parses after the rewrite and holds the dependency
// table and the build profiles, and a second rewrite leaves it as it is; one that does
// not parse is refused by every edit, with the parser's reason.
#include <string>
#include <string_view>

#include "base/text.h"
#include "platforms/stm32/cargo_manifest.h"
#include "platforms/stm32/firmware_crate.h"
#include "service/update_check.h"
#include "fuzz/fuzz_target.h"

namespace qv::fuzz {

std::vector<std::string> seeds() {
  return {R"({"version": "0.3.0", "url": "https://example.com/quorvane-0.3.0.tar.gz"})",
          R"({"version": "0.2.2-rc.1+build.7", "url": ""})", R"(["1.0.0", "https://example.com"])",
          R"({"version": "01.2.3", "url": 5})",
          // Cargo.toml as cargo init leaves it, and as users have written it.
          "[package]\nname = \"stm32_firmware\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n",
          "[package]\nname = \"x\"\n\n[profile.dev]\nopt-level = 1\n", "profile = {}\n[package]\nname = \"x\"\n",
          "[dependencies]\n\n[dependencies.b]\n", "[package.x]\ny = 1\n[package]\nname = \"x\"\n",
          "\xEF\xBB\xBF[package]\nname = \"x\"\n", "\xEF\xBB\xBF[package]\r\nrust-version = \"1.60\"\r\n",
          "[package]\ndescription = \"\"\"\\\n  \xC3\xA9\"\"\" # \xC2\xA1\n[dependencies]\nold = { version = \"1\" }\n",
          "[package]\nbuilt = 2024-01-01 12:00:00\ndays = [2024-01-01, 1979-05-27T07:32:00Z]\n",
          // Each of these took toml++ 3.3.0 to an unreachable point or past an assertion.
          "[\xCC\xA4", "[\xC3\xA9]", "[%ack/dge]\nna", "m=[}}}}ndebds.", "a = 2024-01-01 1\n", "a = [2024-01-01 1]",
          "a = 2" + std::string(115, '_') + "024-01-01 12\n", "a = 1979-05-27T/7:32:00Z\n"};
}

}  // namespace qv::fuzz

namespace {

void rewrite_cargo_manifest(std::string_view text) {
  using namespace qv;
  constexpr std::string_view table = "[dependencies]\ncortex-m = \"=0.7.7\"\n";
  const Result<std::string> replaced = replace_dependency_table(text, table);
  if (!replaced && replaced.error().starts_with("Cargo.toml does not parse: ")) {
    fuzz::check(!set_package_rust_version(text, "1.81.0") && !add_profiles(text, k_firmware_profiles) &&
                    !has_release_profile(text),
                "an edit took a manifest that does not parse");
    return;
  }
  fuzz::check(replaced.ok(), "a manifest that parses could not take the dependency table");
  const Result<std::string> versioned = set_package_rust_version(*replaced, "1.81.0");
  fuzz::check(versioned.ok(), "a manifest that parses could not take the rust-version");
  std::string out = *versioned;
  if (const Result<std::string> added = add_profiles(out, k_firmware_profiles)) {
    out = *added;
    fuzz::check(has_release_profile(out), "the profiles were added but there is no release profile");
  } else {
    fuzz::check(added.error().starts_with("Cannot add the build profiles: profile is "),
                "a manifest that parses could not take the build profiles");
  }
  fuzz::check(out.find(replace_all(table, "\n", line_end_of(text))) != std::string::npos,
              "the rewritten manifest lacks the dependency table");
  const Result<std::string> again = replace_dependency_table(out, table);
  fuzz::check(again && *again == out, "a second rewrite changed the dependency table");
  const Result<std::string> version_again = set_package_rust_version(out, "1.81.0");
  fuzz::check(version_again && *version_again == out, "a second rewrite changed the rust-version");
  const Result<std::string> profiles_again = add_profiles(out, k_firmware_profiles);
  fuzz::check(!profiles_again || *profiles_again == out, "a second rewrite changed the profiles");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto newer = newer_release(body)) {
    const auto version = parse_semver(newer->version);
    fuzz::check(version && *version > *parse_semver(k_app_version), "a release that is not newer was offered");
  }
  rewrite_cargo_manifest(body);
  return 0;
}
