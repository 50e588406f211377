/*
 * Picks a font for each character and measures text with the widths of the fonts picked. A family
 * is an ordered chain of links, each a font and the ranges it is asked for, and `choose` walks
 * that chain. `runs` groups a line's characters by chosen font, and the widths in line_advance and
 * text_size are sums over those runs, so measuring follows the same choices as drawing.
 * drawn_ranges works the other way and tells which characters a link ends up drawing. The builtin
 * set is loaded from embedded files, whose table also feeds pdf_font_files.
 */
#include "model/pdf/sheet_fonts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/embedded_store.h"
#include "base/text.h"

namespace qv {

namespace {

// Latin, IPA, Greek, Cyrillic; Latin and Greek extended; punctuation through the
// miscellaneous symbols and arrows; the replacement character.
const std::vector<CodeRange> k_text_ranges{{0x0020, 0x052F}, {0x1E00, 0x1FFF}, {0x2000, 0x2BFF}, {0xFFFD, 0xFFFD}};
// Where the symbol and the math font are asked for what the text fonts lack.
const std::vector<CodeRange> k_symbol_ranges{{0x2000, 0x2BFF}};
const std::vector<CodeRange> k_math_ranges{{0x0020, 0x00FF}, {0x0300, 0x03FF}, {0x2000, 0x2BFF}, {0xFF5B, 0xFF5D}};

// `resource` is the name by which page content selects the font, `path` its key in the embedded
// store.
struct FontFile {
  std::string_view resource, path;
};
// Indexes into k_font_files and, because load_builtin keeps that order, into the loaded fonts as
// well. A new font must take the same position in both lists.
enum FontIndex : std::size_t { k_open_sans, k_hack, k_dejavu_sans, k_dejavu_mono, k_symbols, k_math };
constexpr std::array<FontFile, 6> k_font_files{{
    {"F1", "open-sans/OpenSans-Light.ttf"},
    {"F2", "hack/Hack-Regular.ttf"},
    {"F3", "dejavu/DejaVuSans.ttf"},
    {"F4", "dejavu/DejaVuSansMono.ttf"},
    {"F5", "noto/NotoSansSymbols2-Regular.ttf"},
    {"F6", "noto/NotoSansMath-Regular.ttf"},
}};

// Both ends of a range belong to it: {0x2000, 0x2BFF} holds U+2BFF.
bool in_ranges(const std::vector<CodeRange>& ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(), [c](const CodeRange& r) { return r.first <= c && c <= r.last; });
}

// The first font that fails to load fails the whole set, as the chains refer to fonts by position
// and a gap would shift the later ones.
Result<SheetFonts, PdfError> load_builtin() {
  const EmbeddedStore store = embedded_store_fonts();
  std::vector<SheetFont> fonts;
  for (const FontFile& file : k_font_files) {
    auto metrics = load_pdf_font(store.find(file.path).value_or(Bytes{}));
    if (!metrics) return metrics.failure();
    fonts.push_back({std::string(file.resource), std::string(file.path), std::move(*metrics)});
  }
  // Link order is preference: the symbol and math fonts come last and are reached only for what
  // the text fonts lack.
  return SheetFonts(std::move(fonts),
                    {{k_open_sans, k_text_ranges}, {k_dejavu_sans, k_text_ranges}, {k_symbols, k_symbol_ranges},
                     {k_math, k_math_ranges}},
                    {{k_hack, k_text_ranges}, {k_dejavu_mono, k_text_ranges}, {k_dejavu_sans, k_text_ranges},
                     {k_symbols, k_symbol_ranges}, {k_math, k_math_ranges}});
}

}  // namespace

SheetFonts::SheetFonts(std::vector<SheetFont> fonts, std::vector<SheetFontLink> proportional,
                       std::vector<SheetFontLink> monospace)
    : fonts_(std::move(fonts)), proportional_(std::move(proportional)), monospace_(std::move(monospace)) {}

// Loaded at the first call and kept for the rest of the program, a failure included, so a failed
// load is not tried again.
const Result<SheetFonts, PdfError>& SheetFonts::builtin() {
  static const Result<SheetFonts, PdfError> fonts = load_builtin();
  return fonts;
}

std::span<const SheetFontLink> SheetFonts::chain(FontFamily family) const {
  return family == FontFamily::Monospace ? monospace_ : proportional_;
}

// A link takes a character only if its ranges cover it and its font has a width for it. U+4E00
// lies in no builtin range, so it becomes U+FFFD with `held` false. If no link has U+FFFD either,
// the first font of the chain stands in, so a chain must not be empty.
FontChoice SheetFonts::choose(FontFamily family, char32_t c) const {
  const std::span<const SheetFontLink> links = chain(family);
  auto holder = [&](char32_t wanted) -> const SheetFontLink* {
    for (const SheetFontLink& link : links)
      if (in_ranges(link.ranges, wanted) && fonts_[link.font].metrics.advances.contains(wanted)) return &link;
    return nullptr;
  };
  if (const SheetFontLink* link = holder(c)) return {link->font, c, true};
  const SheetFontLink* replacement = holder(k_replacement_character);
  return {replacement ? replacement->font : links.front().font, k_replacement_character, false};
}

// The width as a fraction of the em; callers multiply it by the em of the run.
float SheetFonts::advance(const FontChoice& choice) const {
  const PdfFont& metrics = fonts_[choice.font].metrics;
  const auto it = metrics.advances.find(choice.drawn);
  return it == metrics.advances.end() ? metrics.missing_advance : it->second;
}

// Depends on the font's own ascender and descender, so fonts mixed in one line can have different
// ems at the same text size.
float SheetFonts::em(std::size_t index, float size) const {
  const PdfFont& metrics = fonts_[index].metrics;
  return em_for_text_size(size, metrics.ascender, metrics.descender);
}

std::vector<TextRun> SheetFonts::runs(std::string_view line, FontKind font, std::set<char32_t>* missing) const {
  std::vector<TextRun> out;
  for (std::size_t i = 0; i < line.size();) {
    // Moves `i` past the character, which is why the loop has no step of its own and the
    // `continue` below still makes progress.
    char32_t c = next_code_point(line, i);
    int repeat = 1;
    if (c == U'\r') continue;
    // A tab is chosen and measured as a space, then added four times: with a space of 0.25 em and
    // an em of 10 it advances 10.
    if (c == U'\t') c = U' ', repeat = 4;
    const FontChoice choice = choose(font.family, c);
    if (!choice.held && missing) missing->insert(c);
    // Only a change of font starts a new run; the size is the same for the whole line, so the em
    // computed here holds for all of the run.
    if (out.empty() || out.back().font != choice.font) out.push_back({choice.font, {}, em(choice.font, font.size), 0});
    TextRun& run = out.back();
    const float step = advance(choice) * run.em;
    for (int k = 0; k < repeat; ++k) {
      append_utf8(run.text, choice.drawn);
      run.advance += step;
    }
  }
  return out;
}

float SheetFonts::line_advance(std::string_view line, FontKind font) const {
  float width = 0;
  for (const TextRun& run : runs(line, font)) width += run.advance;
  return width;
}

// The width of the widest line by the text size times the number of lines: three lines at size 10
// are 30 high, whichever fonts they use.
Vec2 SheetFonts::text_size(std::string_view text, FontKind font) const {
  float width = 0;
  int lines = 0;
  for_each_text_line(text, [&](std::string_view line) {
    width = std::max(width, line_advance(line, font));
    ++lines;
  });
  return {width, font.size * static_cast<float>(lines)};
}

// Taken from the family's primary font alone, so runs from fallback fonts do not move the
// baseline.
float SheetFonts::ascent(FontKind font) const {
  const PdfFont& metrics = primary(font.family).metrics;
  return em_for_text_size(font.size, metrics.ascender, metrics.descender) * metrics.ascender;
}

// `link` is a position in the family's chain and must lie within it. Characters above U+FFFF are
// left out.
std::vector<CodeRange> SheetFonts::drawn_ranges(FontFamily family, std::size_t link) const {
  const SheetFontLink& asked = chain(family)[link];
  std::vector<char32_t> drawn;
  for (const auto& [c, advance] : fonts_[asked.font].metrics.advances) {
    if (c > 0xFFFF || !in_ranges(asked.ranges, c)) continue;
    // Holding a character is not enough: an earlier link may already take it, so the chain is
    // asked again.
    const FontChoice choice = choose(family, c);
    if (choice.held && choice.font == asked.font) drawn.push_back(c);
  }
  // The merge below joins only neighbours, so it needs ascending order: 0x41, 0x42, 0x43, 0x45
  // become {0x41, 0x43} and {0x45, 0x45}.
  std::sort(drawn.begin(), drawn.end());
  std::vector<CodeRange> runs;
  for (char32_t c : drawn) {
    if (!runs.empty() && runs.back().last + 1 == c)
      runs.back().last = c;
    else
      runs.push_back({c, c});
  }
  return runs;
}

// Gives the raw files under the same resource names and in the same order as the loaded fonts, so
// the names in page content match them.
std::vector<PdfFontFile> pdf_font_files() {
  const EmbeddedStore store = embedded_store_fonts();
  std::vector<PdfFontFile> files;
  // A missing file leaves the bytes empty, which fails as an unreadable font.
  for (const FontFile& file : k_font_files)
    files.push_back({std::string(file.resource), store.find(file.path).value_or(Bytes{}), 0});
  return files;
}

}  // namespace qv
