/*
 * Checks, on the built-in fonts, which font of a family's chain draws a character: first for a
 * table of single characters, then for every character in the ranges each link of the chain hands
 * out. Both tests reach the fonts through one accessor. The second holds choose() against
 * drawn_ranges(), so a change to one that the other does not follow fails here.
 */
#include <gtest/gtest.h>

#include <map>

#include "model/pdf/sheet_fonts.h"

namespace qv {
namespace {

const SheetFonts& fonts() {
  // EXPECT_TRUE, because the ASSERT form returns without a value and cannot stand in a function
  // that has a result.
  const Result<SheetFonts, PdfError>& loaded = SheetFonts::builtin();
  EXPECT_TRUE(loaded) << loaded.error();
  return *loaded;
}

TEST(SheetFonts, EachCharacterComesFromTheFirstFontOfItsFamilyThatHoldsIt) {
  const struct {
    const char* label;
    FontFamily family;
    char32_t c;
    const char* resource;
    bool held;
  } cases[] = {
      {"Latin in Hack", FontFamily::Monospace, U'K', "F2", true},
      {"Latin in Open Sans Light", FontFamily::Proportional, U'K', "F1", true},
      {"subscript one from DejaVu Sans Mono", FontFamily::Monospace, U'\u2081', "F4", true},
      {"check mark from DejaVu Sans Mono", FontFamily::Monospace, U'\u2713', "F4", true},
      {"diameter sign from DejaVu Sans Mono", FontFamily::Monospace, U'\u2300', "F4", true},
      {"degree Celsius from DejaVu Sans", FontFamily::Monospace, U'\u2103', "F3", true},
      {"proportional subscript from DejaVu Sans", FontFamily::Proportional, U'\u2081', "F3", true},
      {"ideograph: DejaVu Sans Mono's replacement character", FontFamily::Monospace, U'\u4E2D', "F4", false},
      {"ideograph: Open Sans Light's replacement character", FontFamily::Proportional, U'\u4E2D', "F1", false},
      {"beyond U+FFFF, which the canvas cannot hold", FontFamily::Monospace, U'\U0001D400', "F4", false},
      {"a control character", FontFamily::Monospace, U'\u0007', "F4", false},
  };
  for (const auto& c : cases) {
    const FontChoice choice = fonts().choose(c.family, c.c);
    EXPECT_EQ(fonts().font(choice.font).resource, c.resource) << c.label;
    EXPECT_EQ(choice.held, c.held) << c.label;
    // A character that no font holds still gets a font, the one whose replacement character is
    // drawn: U+4E2D gives F4 in Monospace but F1 in Proportional.
    EXPECT_EQ(choice.drawn, c.held ? c.c : k_replacement_character) << c.label;
  }
}

// What the canvas loads from each file of a family is what the chain draws from it:
// no character twice, each one chosen from that file.
TEST(SheetFonts, EachCharacterIsLoadedFromOneFileOfItsFamily) {
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
    std::map<char32_t, std::size_t> loaded_from;
    for (std::size_t link = 0; link < fonts().chain(family).size(); ++link)
      for (const CodeRange& r : fonts().drawn_ranges(family, link))
        for (char32_t c = r.first; c <= r.last; ++c) {
          // emplace leaves an existing key alone and returns false, so overlapping ranges fail
          // whether they belong to one link or to two.
          EXPECT_TRUE(loaded_from.emplace(c, link).second) << static_cast<unsigned>(c);
          const FontChoice choice = fonts().choose(family, c);
          // held is needed beside the font, since a missing character also names a font of the
          // chain.
          EXPECT_TRUE(choice.held && choice.font == fonts().chain(family)[link].font) << static_cast<unsigned>(c);
        }
    // Without a lower bound, empty ranges would pass with nothing checked.
    EXPECT_GT(loaded_from.size(), 2000u);
    EXPECT_TRUE(loaded_from.contains(k_replacement_character));
  }
}

}  // namespace
}  // namespace qv
