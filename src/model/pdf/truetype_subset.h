// Subsetting of TrueType fonts for embedding: a font file reduced to the glyphs a
// document shows. Glyph ids stay as they are (unused glyphs keep their slot, empty), so
// a content stream written with the whole font's glyph ids shows the same glyphs.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "base/embedded_store.h"  // Bytes
#include "base/result.h"

namespace qv {

// The font of `ttf` holding the outlines of `keep`, of glyph 0 and of every component
// of a kept composite glyph; the other glyphs are empty. It carries the tables a PDF
// TrueType font program uses: head, hhea, maxp, hmtx, loca (long offsets), glyf, the
// hinting tables cvt, fpgm and prep, and OS/2 where the font has them. Glyph ids at or
// beyond the font's glyph count are ignored. Fails on a file whose tables it cannot
// read (no glyf outlines, or offsets outside the file).
Result<std::string> subset_truetype(Bytes ttf, const std::set<std::uint16_t>& keep);

}  // namespace qv
