#include "view/fonts.h"

#include <cstring>
#include <string_view>

#include "base/embedded_store.h"

namespace qv {

namespace {

// Latin, IPA, Greek, Cyrillic; Latin and Greek extended; punctuation through the
// miscellaneous symbols and arrows.
constexpr ImWchar k_text_ranges[] = {0x0020, 0x052F, 0x1E00, 0x1FFF, 0x2000, 0x2BFF, 0};
// Where the fallback fonts have glyphs below U+10000.
constexpr ImWchar k_symbol_ranges[] = {0x2000, 0x2BFF, 0};
constexpr ImWchar k_math_ranges[] = {0x0020, 0x00FF, 0x0300, 0x03FF, 0x2000, 0x2BFF, 0xFF5B, 0xFF5D, 0};

// Adds one font file of the embedded store; the bytes stay in the program image.
ImFont* add_font(ImFontAtlas& atlas, std::string_view path, const char* name, const ImWchar* ranges, bool merge) {
  auto bytes = embedded_store_fonts().find(path);
  if (!bytes || bytes->empty()) return nullptr;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = merge;
  config.OversampleH = 1;  // crisp enough at this size, and a much smaller atlas
  std::strncpy(config.Name, name, sizeof(config.Name) - 1);
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes->data()), static_cast<int>(bytes->size()),
                                    k_gui_font_size, &config, ranges);
}

ImFont* add_family(ImFontAtlas& atlas, std::string_view path, const char* name) {
  ImFont* font = add_font(atlas, path, name, k_text_ranges, false);
  if (!font) font = atlas.AddFontDefault();
  add_font(atlas, "noto/NotoSansSymbols2-Regular.ttf", "Noto Sans Symbols 2", k_symbol_ranges, true);
  add_font(atlas, "noto/NotoSansMath-Regular.ttf", "noto_sans_math", k_math_ranges, true);
  return font;
}

}  // namespace

CanvasFonts install_fonts(ImFontAtlas& atlas) {
  atlas.Clear();
  CanvasFonts fonts;
  fonts.proportional = add_family(atlas, "dejavu/DejaVuSans.ttf", "DejaVu Sans");
  fonts.monospace = add_family(atlas, "dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono");
  return fonts;
}

}  // namespace qv
