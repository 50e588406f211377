/*
 * Draws text as textured quads, rasterising each glyph at its size on the screen and keeping the
 * bitmaps in GL textures for later frames. `draw` splits a text into lines and runs and moves a
 * pen along them; for each character it asks `glyph`, which returns a held bitmap or renders one,
 * finds room with `place` and copies it in with `upload`. Two maps describe the same bitmaps, one
 * by key and one by position, and have to be emptied together. Each page remembers the frame that
 * last drew from it, which decides whether it may be reused. `shown` goes the opposite way, from a
 * quad back to its character.
 */
#include "view/sheet_glyphs.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "base/embedded_store.h"
#include "base/text.h"
#include "model/pdf/pdf_font.h"

namespace qv {
namespace {

// The object that `current` hands out: the one constructed last, until it is destroyed.
SheetGlyphs* g_sheet_glyphs = nullptr;

constexpr int k_page_size = 1024;  // pixels a side, one byte each
// Pages beyond this many are made only while every page holds glyphs of the frame
// being drawn; otherwise the page least recently drawn from is emptied for reuse.
constexpr std::size_t k_kept_pages = 8;
constexpr int k_gap = 1;              // empty pixels between bitmaps, so that filtering never mixes two
constexpr float k_largest_em = 256;   // pixels; larger glyphs are drawn from a bitmap of this em, scaled
constexpr int k_shift_steps = 4;      // glyph positions a pixel apart horizontally

// Packs a key into one number: the font from bit 56, the glyph in bits 40 to 55, the em in bits 8
// to 39 and the shift in the lowest 8. The masks keep a field from spilling into its neighbour;
// TrueType glyph ids fit in the 16 bits.
std::uint64_t key_bits(std::size_t font, unsigned glyph, std::uint32_t em_steps, int shift) {
  return (static_cast<std::uint64_t>(font) << 56) | (static_cast<std::uint64_t>(glyph & 0xFFFF) << 40) |
         (static_cast<std::uint64_t>(em_steps & 0xFFFFFFFF) << 8) | static_cast<std::uint64_t>(shift & 0xFF);
}

// `v` down to a quarter pixel, as the whole pixel below it and the quarters past it (as
// PDF viewers place glyphs).
std::pair<float, int> quarter_pixels(float v) {
  // 10.6 gives 42 quarters, hence pixel 10 and 2 quarters. Rounding down rather than towards zero
  // keeps the quarters within 0 to 3 left of the origin too: -0.3 gives -2 quarters, hence pixel
  // -1 and 2 quarters.
  const float quarters = std::floor(v * k_shift_steps);
  const float whole = std::floor(quarters / k_shift_steps);
  return {whole, static_cast<int>(quarters - whole * k_shift_steps)};
}

// Position of a bitmap as a map key, 20 bits for each coordinate. The page stands above bit 40,
// where clear_page reads it back.
std::uint64_t place_bits(int page, int x, int y) {
  return (static_cast<std::uint64_t>(page) << 40) | (static_cast<std::uint64_t>(x) << 20) | static_cast<std::uint64_t>(y);
}

ImTextureID texture_id(unsigned texture) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)); }

}  // namespace

// `fonts` is kept by reference and must outlive this object. The tables are filled in the order of
// the font set, because runs name their font by that index.
SheetGlyphs::SheetGlyphs(ImGuiContext* context, const SheetFonts& fonts) : context_(context), fonts_(fonts) {
  const EmbeddedStore store = embedded_store_fonts();
  for (std::size_t i = 0; i < fonts_.font_count(); ++i) {
    const SheetFont& font = fonts_.font(i);
    const Bytes bytes = store.find(font.path).value_or(Bytes{});
    auto face = TrueTypeFace::open(bytes);
    // A font that cannot be opened still gets an entry, as does one whose glyph ids cannot be
    // read; otherwise the indices of the fonts after it would shift.
    faces_.push_back(face ? std::optional<TrueTypeFace>(std::move(*face)) : std::nullopt);
    // The glyph of each character as PDF pages write it.
    auto ids = read_pdf_font_glyphs({font.resource, bytes, 0});
    glyph_ids_.emplace_back();
    if (ids)
      for (const auto& [c, glyph] : ids->glyph_ids) glyph_ids_.back().emplace(c, glyph);
  }
  g_sheet_glyphs = this;
}

// The GL context that made the textures must still be current here. The global pointer is cleared
// only if it has not passed to a newer object.
SheetGlyphs::~SheetGlyphs() {
  for (const Page& page : pages_) glDeleteTextures(1, &page.texture);
  if (g_sheet_glyphs == this) g_sheet_glyphs = nullptr;
}

// Textures belong to one window, so a different current ImGui context gets nullptr.
SheetGlyphs* SheetGlyphs::current() {
  return g_sheet_glyphs && g_sheet_glyphs->context_ == ImGui::GetCurrentContext() ? g_sheet_glyphs : nullptr;
}

// Puts back the texture binding and row alignment it found, so that other GL code sees no change.
void SheetGlyphs::upload(const Page& page, int x, int y, int width, int height, const std::uint8_t* pixels) {
  GLint previous = 0, alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glBindTexture(GL_TEXTURE_2D, page.texture);
  // The rows follow each other without padding. Under an alignment of 4, a bitmap 13 pixels wide
  // would be read as rows of 16 bytes and come out slanted.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RED, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

// Forgets the page's bitmaps in both maps, since an entry left behind would point at pixels soon
// taken by another glyph. The pixels are zeroed as well, so that the gaps between new bitmaps are
// empty.
void SheetGlyphs::clear_page(int index) {
  Page& page = pages_[static_cast<std::size_t>(index)];
  std::erase_if(glyphs_, [&](const auto& entry) { return entry.second.page == index; });
  std::erase_if(placed_, [&](const auto& entry) { return static_cast<int>(entry.first >> 40) == index; });
  const std::vector<std::uint8_t> empty(static_cast<std::size_t>(k_page_size) * k_page_size, 0);
  upload(page, 0, 0, k_page_size, k_page_size, empty.data());
  page.shelf_x = page.shelf_y = page.shelf_height = 0;
}

bool SheetGlyphs::place(int width, int height, int& page_index, int& x, int& y) {
  // The gap is added on the right and below, so the largest bitmap a page can take is 1023 pixels
  // a side.
  const int w = width + k_gap, h = height + k_gap;
  if (w > k_page_size || h > k_page_size) return false;
  const int frame = ImGui::GetFrameCount();
  // Shelves: a row of bitmaps as high as the tallest; a new row when one does not fit.
  auto fits = [&](Page& page) {
    // A bitmap 29 wide takes 30; at shelf_x 1000 it would end at 1030, past 1024, and so opens a
    // new shelf. One taller than the open shelf does too. On an empty page the shelf height is 0,
    // so the first bitmap always opens a shelf at the top.
    if (page.shelf_x + w > k_page_size || h > page.shelf_height) {
      // Refused before anything is altered, so the page can still take a smaller bitmap later.
      if (page.shelf_y + page.shelf_height + h > k_page_size) return false;
      page.shelf_y += page.shelf_height;
      page.shelf_x = 0;
      page.shelf_height = h;
    }
    x = page.shelf_x;
    y = page.shelf_y;
    page.shelf_x += w;
    return true;
  };
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (fits(pages_[i])) {
      page_index = static_cast<int>(i);
      return true;
    }
  // No room: empty the page drawn from longest ago, unless this frame draws from it.
  if (pages_.size() >= k_kept_pages) {
    const auto oldest = std::min_element(pages_.begin(), pages_.end(),
                                         [](const Page& a, const Page& b) { return a.used_frame < b.used_frame; });
    // ImGui renders its lists after they are built, so quads already added in this frame still
    // need their pixels. If even the oldest page was drawn from in this frame, all were, and one
    // more page is made below.
    if (oldest->used_frame != frame) {
      page_index = static_cast<int>(oldest - pages_.begin());
      clear_page(page_index);
      return fits(*oldest);
    }
  }
  Page page;
  glGenTextures(1, &page.texture);
  if (page.texture == 0) return false;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, page.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // One channel of coverage, read by ImGui's shader as white with that alpha.
  const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  // Zeros are passed because a texture made without data has undefined contents, and linear
  // filtering reads into the gaps.
  const std::vector<std::uint8_t> empty(static_cast<std::size_t>(k_page_size) * k_page_size, 0);
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, k_page_size, k_page_size, 0, GL_RED, GL_UNSIGNED_BYTE, empty.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  // Pages are appended and emptied but not removed, so the indices held in the glyphs stay right.
  pages_.push_back(page);
  page_index = static_cast<int>(pages_.size() - 1);
  return fits(pages_.back());
}

// The reference points into the map: it survives the adding of other glyphs, but not the emptying
// of its page. `draw` therefore finishes with it before asking for the next one.
const SheetGlyphs::Glyph& SheetGlyphs::glyph(const Key& key, char32_t character) {
  const std::uint64_t bits = key_bits(key.font, key.glyph, key.em_steps, key.shift);
  if (auto it = glyphs_.find(bits); it != glyphs_.end()) return it->second;
  // The default has no page. It is stored as well, so a space or a glyph of a font that did not
  // open is not tried again.
  Glyph g;
  const std::optional<TrueTypeFace>& face = faces_[key.font];
  const float em = static_cast<float>(key.em_steps) / 16;
  // An em of 400 pixels is rendered at 256 with a scale of 1.5625; up to 256 the scale is 1.
  const float raster_em = std::min(em, k_largest_em);
  g.scale = em / raster_em;
  if (face) {
    const GlyphBitmap bitmap = face->render(key.glyph, raster_em, static_cast<float>(key.shift) / k_shift_steps);
    int page = -1, x = 0, y = 0;
    // `place` may empty a page and erase entries of `glyphs_`, which is why the new glyph is
    // inserted only afterwards.
    if (!bitmap.coverage.empty() && place(bitmap.width, bitmap.height, page, x, y)) {
      upload(pages_[static_cast<std::size_t>(page)], x, y, bitmap.width, bitmap.height, bitmap.coverage.data());
      g = {page, x, y, bitmap.width, bitmap.height, bitmap.left, bitmap.top, g.scale};
      placed_[place_bits(page, x, y)] = {key, character};
    }
  }
  return glyphs_.emplace(bits, g).first->second;
}

void SheetGlyphs::draw(ImDrawList& list, const Rect& box, HAlign align, std::string_view text, FontKind font,
                       ImU32 color, bool cull) {
  // Each glyph is rasterised for its place to a quarter of a device pixel across and on
  // whole pixels down: the bitmaps map one to one onto the screen's pixels.
  const float density = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
  const ImVec2 clip_min = list.GetClipRectMin(), clip_max = list.GetClipRectMax();
  const float ascent = fonts_.ascent(font);
  const int frame = ImGui::GetFrameCount();
  ImTextureID bound = nullptr;
  int line = 0;
  for_each_text_line(text, [&](std::string_view line_text) {
    // The line is counted before the test below, so a line left out still moves the next one down.
    const float baseline = box.min.y + ascent + font.size * static_cast<float>(line++);
    if (cull && (baseline - font.size > clip_max.y || baseline + font.size < clip_min.y)) return;
    const std::vector<TextRun> runs = fonts_.runs(line_text, font);
    float width = 0;
    for (const TextRun& run : runs) width += run.advance;
    float pen = box.min.x;
    if (align == HAlign::Center) pen += (box.width() - width) / 2;
    if (align == HAlign::Right) pen = box.max.x - width;
    // The baseline on a whole pixel, as poppler sets it; the pen to a quarter pixel.
    const float baseline_px = std::floor(baseline * density);
    for (const TextRun& run : runs) {
      // The em in sixteenths of a device pixel: 12.3 at a density of 2 is 24.6 pixels, rounded to
      // 394 steps or 24.625. Nearly equal sizes thus share bitmaps.
      const auto em_steps = static_cast<std::uint32_t>(std::lround(run.em * density * 16));
      // A bitmap scaled up is not snapped to the pixels.
      const bool scaled = run.em * density > k_largest_em;
      const auto& ids = glyph_ids_[run.font];
      // next_code_point moves `i` past the character it reads, so the loop has no step of its own.
      for (std::size_t i = 0; i < run.text.size();) {
        const char32_t c = next_code_point(run.text, i);
        const float advance = fonts_.advance({run.font, c, true}) * run.em;
        const auto [pen_px, shift] = quarter_pixels(pen * density);
        const float whole = scaled ? pen * density : pen_px;
        // Moved on before any `continue`, so that glyphs left out still take up their width. The
        // advance uses the exact em, so the rounding of bitmaps does not add up along the line.
        pen += advance;
        // Off the clip rectangle by more than a glyph can reach: not even rasterised.
        if (cull && (whole / density > clip_max.x + font.size || pen < clip_min.x - font.size)) continue;
        const auto id = ids.find(c);
        // A character the font does not map uses glyph 0, the missing-glyph shape in TrueType.
        // Scaled bitmaps use shift 0, since their quads carry the exact position themselves.
        const Key key{run.font, id == ids.end() ? 0u : id->second, em_steps, scaled ? 0 : shift};
        const Glyph& g = glyph(key, c);
        if (g.page < 0) continue;
        Page& page = pages_[static_cast<std::size_t>(g.page)];
        // Marked before the next glyph is asked for, so that `place` cannot empty this page while
        // the frame is using it.
        page.used_frame = frame;
        // From device pixels back to points: with the pen at pixel 100, a left offset of 3 and a
        // density of 2, the quad starts at 51.5. `top` counts upwards from the baseline and is
        // therefore subtracted.
        const ImVec2 min((whole + static_cast<float>(g.left) * g.scale) / density,
                         ((scaled ? baseline * density : baseline_px) - static_cast<float>(g.top) * g.scale) / density);
        const ImVec2 max(min.x + static_cast<float>(g.width) * g.scale / density,
                         min.y + static_cast<float>(g.height) * g.scale / density);
        if (cull && (max.x < clip_min.x || min.x > clip_max.x || max.y < clip_min.y || min.y > clip_max.y)) continue;
        const ImTextureID texture = texture_id(page.texture);
        // The texture changes only when a glyph lies on another page. At most one is pushed at a
        // time, and the last is popped after all lines.
        if (texture != bound) {
          if (bound) list.PopTextureID();
          list.PushTextureID(texture);
          bound = texture;
        }
        constexpr float inv = 1.0f / k_page_size;
        list.PrimReserve(6, 4);
        list.PrimRectUV(min, max, ImVec2(static_cast<float>(g.x) * inv, static_cast<float>(g.y) * inv),
                        ImVec2(static_cast<float>(g.x + g.width) * inv, static_cast<float>(g.y + g.height) * inv),
                        color);
      }
    }
  });
  if (bound) list.PopTextureID();
}

std::optional<SheetGlyphs::Shown> SheetGlyphs::shown(ImTextureID texture, ImVec2 uv_min) const {
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    if (texture_id(pages_[p].texture) != texture) continue;
    // Undoes the division by the page size in `draw`. The corner must be exactly that of a held
    // bitmap, as the lookup knows no other points.
    const int x = static_cast<int>(std::lround(uv_min.x * k_page_size));
    const int y = static_cast<int>(std::lround(uv_min.y * k_page_size));
    const auto it = placed_.find(place_bits(static_cast<int>(p), x, y));
    if (it == placed_.end()) return std::nullopt;
    const Placed& placed = it->second;
    const auto found = glyphs_.find(key_bits(placed.key.font, placed.key.glyph, placed.key.em_steps, placed.key.shift));
    if (found == glyphs_.end()) return std::nullopt;
    const Glyph& g = found->second;
    const float density = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
    const PdfFont& metrics = fonts_.font(placed.key.font).metrics;
    // The em as rasterised, so it can differ slightly from the one asked for: 394 steps at a
    // density of 2 give 12.3125 for 12.3.
    const float em = static_cast<float>(placed.key.em_steps) / 16 / density;
    const float shift = static_cast<float>(placed.key.shift) / k_shift_steps;
    return Shown{placed.character, em * (metrics.ascender - metrics.descender),
                 Vec2{(shift - static_cast<float>(g.left) * g.scale) / density, static_cast<float>(g.top) * g.scale / density},
                 fonts_.advance({placed.key.font, placed.character, true}) * em};
  }
  return std::nullopt;
}

}  // namespace qv
