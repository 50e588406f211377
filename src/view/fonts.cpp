#include "view/fonts.h"

#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/embedded_store.h"
#include "model/pdf/sheet_fonts.h"

namespace qv {

namespace {

// Latin, IPA, Greek, Cyrillic; Latin and Greek extended; punctuation through the
// miscellaneous symbols and arrows.
constexpr ImWchar k_text_ranges[] = {0x0020, 0x052F, 0x1E00, 0x1FFF, 0x2000, 0x2BFF, 0};
// Where the fallback fonts have glyphs below U+10000.
constexpr ImWchar k_symbol_ranges[] = {0x2000, 0x2BFF, 0};
constexpr ImWchar k_math_ranges[] = {0x0020, 0x00FF, 0x0300, 0x03FF, 0x2000, 0x2BFF, 0xFF5B, 0xFF5D, 0};

// What the preloaded sizes draw: Latin-1 and Latin Extended-A, Greek, punctuation,
// letterlike signs, arrows, the minus, angle and almost-equal signs (the analysis
// panes' hover texts), signs and dingbats (⚠ ℹ ✕).
constexpr ImWchar k_sized_ranges[] = {0x0020, 0x017F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x2100, 0x214F, 0x2190,
                                      0x21FF, 0x2212, 0x2212, 0x2220, 0x2220, 0x2248, 0x2248, 0x2600, 0x27BF, 0};

struct StyleFile {
  FontStyle style;
  const char* path;
  const char* name;
};
constexpr StyleFile k_style_files[] = {
    {FontStyle::Regular, "dejavu/DejaVuSans.ttf", "DejaVu Sans"},
    {FontStyle::Strong, "dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans Bold"},
    {FontStyle::Italic, "dejavu/DejaVuSans-Oblique.ttf", "DejaVu Sans Oblique"},
};

// Adds one font file of the embedded store; the bytes stay in the program image.
ImFont* add_font(ImFontAtlas& atlas, std::string_view path, const char* name, const ImWchar* ranges, bool merge,
                 float size = k_gui_font_size) {
  auto bytes = embedded_store_fonts().find(path);
  if (!bytes || bytes->empty()) return nullptr;
  ImFontConfig config;
  // The atlas copies data it does not own: claimed while it is added, so the 38 faces of
  // the atlas are not 23 MB of copies, and handed back after, so it frees nothing.
  config.FontDataOwnedByAtlas = true;
  config.MergeMode = merge;
  config.OversampleH = 1;  // crisp enough at this size, and a much smaller atlas
  std::strncpy(config.Name, name, sizeof(config.Name) - 1);
  ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes->data()),
                                            static_cast<int>(bytes->size()), size, &config, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

struct FontFile {
  const char* path;
  const char* name;
};

// A family: its font, the fallback that covers what the font lacks (none: nullptr), then
// the symbols and the math font.
ImFont* add_family(ImFontAtlas& atlas, FontFile font_file, const FontFile* fallback = nullptr) {
  ImFont* font = add_font(atlas, font_file.path, font_file.name, k_text_ranges, false);
  if (!font) font = atlas.AddFontDefault();
  if (fallback) add_font(atlas, fallback->path, fallback->name, k_text_ranges, true);
  add_font(atlas, "noto/NotoSansSymbols2-Regular.ttf", "Noto Sans Symbols 2", k_symbol_ranges, true);
  add_font(atlas, "noto/NotoSansMath-Regular.ttf", "noto_sans_math", k_math_ranges, true);
  return font;
}

// The glyph ranges, zero-terminated, that link `link` of a sheet family draws; kept
// for the program's life, as the atlas reads them when it is built.
const ImWchar* sheet_link_ranges(const SheetFonts& fonts, FontFamily family, std::size_t link) {
  static std::map<std::pair<FontFamily, std::size_t>, std::vector<ImWchar>> kept;
  std::vector<ImWchar>& ranges = kept[{family, link}];
  if (ranges.empty()) {
    for (const CodeRange& r : fonts.drawn_ranges(family, link)) {
      ranges.push_back(static_cast<ImWchar>(r.first));
      ranges.push_back(static_cast<ImWchar>(r.last));
    }
    ranges.push_back(0);
  }
  return ranges.data();
}

// A sheet family as the PDF pages draw it: each file of its chain loads exactly the
// characters that the chain draws from it, so a character has the same glyph on the
// canvas and on paper, and one that no file holds is drawn as U+FFFD on both (ImGui's
// fallback character, when the font has it).
ImFont* add_sheet_family(ImFontAtlas& atlas, const SheetFonts& fonts, FontFamily family) {
  ImFont* first = nullptr;
  const std::span<const SheetFontLink> chain = fonts.chain(family);
  for (std::size_t link = 0; link < chain.size(); ++link) {
    const ImWchar* ranges = sheet_link_ranges(fonts, family, link);
    if (link > 0 && ranges[0] == 0) continue;  // draws nothing
    const SheetFont& font = fonts.font(chain[link].font);
    ImFont* added = add_font(atlas, font.path, font.path.c_str(), ranges, link > 0);
    if (link == 0) first = added;
    if (!first) return nullptr;
  }
  return first;
}

}  // namespace

CanvasFonts install_fonts(ImFontAtlas& atlas) {
  atlas.Clear();
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;  // the texture is as high as its glyphs
  const FontFile dejavu{"dejavu/DejaVuSans.ttf", "DejaVu Sans"};
  const FontFile dejavu_mono{"dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono"};
  add_family(atlas, dejavu);  // first: the default font
  // The sheet families draw each character from the font the PDF pages draw it from.
  CanvasFonts fonts;
  if (const Result<SheetFonts, PdfError>& sheet = SheetFonts::builtin()) {
    fonts.proportional = add_sheet_family(atlas, *sheet, FontFamily::Proportional);
    fonts.monospace = add_sheet_family(atlas, *sheet, FontFamily::Monospace);
  }
  if (!fonts.proportional) fonts.proportional = add_family(atlas, {"open-sans/OpenSans-Light.ttf", "Open Sans Light"}, &dejavu);
  if (!fonts.monospace) fonts.monospace = add_family(atlas, {"hack/Hack-Regular.ttf", "Hack"}, &dejavu_mono);
  for (float size : k_font_sizes)
    for (const StyleFile& f : k_style_files)
      if (size != k_gui_font_size || f.style != FontStyle::Regular)  // that one is the default font
        add_font(atlas, f.path, f.name, k_sized_ranges, false, size);
  return fonts;
}

ImFont* gui_font(float size, FontStyle style) {
  const char* name = k_style_files[static_cast<int>(style)].name;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
    if (font->FontSize == size && font->ConfigData && std::strcmp(font->ConfigData->Name, name) == 0) return font;
  return ImGui::GetDefaultFont();
}

}  // namespace qv
