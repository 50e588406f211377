// settings.json: settings that read write a text that reads back as the same settings.
#include <string_view>

#include "service/app_settings.h"
#include "fuzz/fuzz_target.h"

namespace qv::fuzz {

// Seeds the corpus with four texts: default settings, settings changed in three places, an empty
// object and a hand-written object. The target drops text the reader refuses; accepted settings
// are written and read again, and must come back equal.
std::vector<std::string> seeds() {
  AppSettings changed;
  changed.canvas_theme = CanvasTheme::Dark;
  changed.shortcuts.undo.key = *shortcut_key_from_name("F35");
  changed.codegen_defaults.output_timing = "Deferred (shadow buffer)";
  return {settings_to_json(AppSettings{}), settings_to_json(changed), "{}",
          R"({"grid_style": {"Dots": null}, "toolchain_mode": "Portable", "later_key": [1]})"};
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const Result<AppSettings> settings =
      settings_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  // A refused input is a normal outcome, not a finding: without settings there is nothing to write
  // back.
  if (!settings) return 0;
  const std::string written = settings_to_json(*settings);
  const Result<AppSettings> again = settings_from_json(written);
  fuzz::check(again.ok(), "written settings do not read back");
  fuzz::check(*again == *settings, "written settings read back as other settings");
  return 0;
}
