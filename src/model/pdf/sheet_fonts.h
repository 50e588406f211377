// The fonts of sheet texts, one answer for the canvas and for PDF pages. Each family is
// a chain of font files: a character is drawn from the first file of its family that
// holds it among the characters that file is asked for; one that no file of the family
// holds is drawn as the replacement character U+FFFD of the family. The canvas builds
// its font atlas from this answer (each file loads exactly the characters it draws
// here) and the PDF painter draws each character from the same file, embedded as a
// subset, so a text has the same glyphs, width and extracted characters on both.
//
// The chains of the program's fonts:
//   Proportional: Open Sans Light, DejaVu Sans, Noto Sans Symbols 2, Noto Sans Math
//   Monospace:    Hack, DejaVu Sans Mono, DejaVu Sans, Noto Sans Symbols 2, Noto Sans Math
// Texts are asked of Latin, Greek, Cyrillic, punctuation through the symbol blocks and
// U+FFFD; the symbol and math fonts only of what they are there for. The canvas keeps
// 16-bit characters, so nothing beyond U+FFFF is held.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/pdf/pdf_error.h"
#include "model/pdf/pdf_font.h"
#include "model/primitives/sheet_painter.h"  // FontFamily

namespace qv {

inline constexpr char32_t k_replacement_character = U'\uFFFD';

struct CodeRange {
  char32_t first, last;  // inclusive
  friend bool operator==(const CodeRange&, const CodeRange&) = default;
};

// A font of the set: its resource name on PDF pages, where the canvas finds its file,
// and its metrics.
struct SheetFont {
  std::string resource;  // "F1", "F2", …
  std::string path;      // in the embedded font store; empty for a font made in memory
  PdfFont metrics;
};

// One link of a family's chain: a font of the set and the characters it is asked for.
struct SheetFontLink {
  std::size_t font = 0;
  std::vector<CodeRange> ranges;
};

// One run of a line of text as it is set: characters drawn from one font.
struct TextRun {
  std::size_t font = 0;
  std::string text;   // UTF-8, the characters drawn: U+FFFD for one no font holds
  float em = 0;       // the font's em at the text's size, painter units
  float advance = 0;  // painter units
};

// Calls visit(line) for each line of `text`, split at line feeds; a trailing line feed
// gives a last, empty line.
template <class Visit>
void for_each_text_line(std::string_view text, Visit&& visit) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// Where a character is drawn from: the font, and the character drawn (itself, or
// U+FFFD when no font of the family holds it).
struct FontChoice {
  std::size_t font = 0;
  char32_t drawn = 0;
  bool held = false;  // drawn is the character asked for
};

class SheetFonts {
 public:
  // Chains of indices into `fonts`; each chain holds at least one link.
  SheetFonts(std::vector<SheetFont> fonts, std::vector<SheetFontLink> proportional,
             std::vector<SheetFontLink> monospace);

  // The program's fonts, read once from the compiled-in files. Fails as load_pdf_font
  // does when a file cannot be read.
  static const Result<SheetFonts, PdfError>& builtin();

  std::size_t font_count() const { return fonts_.size(); }
  const SheetFont& font(std::size_t index) const { return fonts_[index]; }
  std::span<const SheetFontLink> chain(FontFamily family) const;
  // The first font of the family, whose ascender places the baseline of its texts.
  const SheetFont& primary(FontFamily family) const { return fonts_[chain(family).front().font]; }

  FontChoice choose(FontFamily family, char32_t c) const;
  // The advance of a choice in em of its font; a character the font lacks advances as
  // the missing glyph the page then shows.
  float advance(const FontChoice& choice) const;
  // The em of font `index` for texts of `size` (a line from ascender to descender).
  float em(std::size_t index, float size) const;

  // Text setting, one rule for every painter: each character from the font `choose`
  // gives, at the em the text-size rule gives that font, a tab advancing as four spaces
  // and a carriage return taking no room. The characters no font of the family holds
  // are added to `missing` when it is given.
  std::vector<TextRun> runs(std::string_view line, FontKind font, std::set<char32_t>* missing = nullptr) const;
  float line_advance(std::string_view line, FontKind font) const;
  // As wide as the widest line, `font.size` high per line.
  Vec2 text_size(std::string_view text, FontKind font) const;
  // How far the first baseline lies below the top of a text: the ascender of the
  // family's first font, on which every font of the line sits.
  float ascent(FontKind font) const;

  // The characters below U+10000 that link `link` of the family draws, in ascending
  // runs: what the canvas's atlas loads from that link's file.
  std::vector<CodeRange> drawn_ranges(FontFamily family, std::size_t link) const;

 private:
  std::vector<SheetFont> fonts_;
  std::vector<SheetFontLink> proportional_, monospace_;
};

// The compiled-in font files in resource order (F1 Open Sans Light, F2 Hack, then the
// fallbacks), for the document writer.
std::vector<PdfFontFile> pdf_font_files();

}  // namespace qv
