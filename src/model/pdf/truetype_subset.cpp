/*
 * Reduces a TrueType file to chosen glyphs by rebuilding its glyf and loca tables and copying the
 * other kept tables. Reader first checks the table directory and the sizes that later reads depend
 * on, then hands out views of tables and outlines. The subset function widens the wanted set
 * through composite glyphs, writes the outlines with new offsets, and lays out a fresh directory.
 * The whole-file checksum goes in last, because it covers everything written before it.
 */
#include "model/pdf/truetype_subset.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {
namespace {

// Reads here and in u32 are big-endian and unchecked; callers make sure the bytes lie inside the
// view.
std::uint16_t u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
// Overwrites four bytes already in the text, where put32 appends.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}

// The sum of the big-endian 32-bit words of `data`, zero-padded to a whole word.
std::uint32_t checksum(std::string_view data) {
  // The sum wraps modulo 2^32, as the format defines it. The bytes 00 00 00 01 02 make the words 1
  // and 0x02000000, giving 0x02000001.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k)
      word = word << 8 | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
    sum += word;
  }
  return sum;
}

// The tables kept, in the ascending tag order of a table directory.
constexpr std::array<std::string_view, 10> k_kept_tables{"OS/2", "cvt ", "fpgm", "glyf", "head",
                                                         "hhea", "hmtx", "loca", "maxp", "prep"};

// Composite glyph flags.
constexpr std::uint16_t k_args_are_words = 0x0001, k_have_scale = 0x0008, k_more_components = 0x0020,
                        k_have_xy_scale = 0x0040, k_have_two_by_two = 0x0080;

// Holds views into the font's bytes, which must outlive it. glyph may be called only after open
// has succeeded, and only with ids below glyph_count, since the loca size was checked for just
// those.
class Reader {
 public:
  explicit Reader(Bytes ttf) : ttf_(ttf) {}

  // Returns a description of the first fault found, or none when the font can be read.
  std::optional<std::string> open() {
    if (ttf_.size() < 12) return "the file is shorter than its header";
    const std::size_t count = u16(ttf_, 4);
    if (ttf_.size() < 12 + 16 * count) return "the table directory runs past the end of the file";
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = 12 + 16 * i;
      const std::string tag(reinterpret_cast<const char*>(ttf_.data() + at), 4);
      const std::size_t offset = u32(ttf_, at + 8), length = u32(ttf_, at + 12);
      // Comparing length with the room left after offset avoids a sum that could overflow.
      if (offset > ttf_.size() || length > ttf_.size() - offset) return "table " + tag + " lies outside the file";
      tables_[tag] = ttf_.subspan(offset, length);
    }
    for (const char* needed : {"head", "maxp", "loca", "glyf", "hhea", "hmtx"})
      if (!tables_.contains(needed)) return std::string("the font has no ") + needed + " table";
    if (table("head").size() < 54 || table("maxp").size() < 6) return "the head or maxp table is too short";
    glyph_count_ = u16(table("maxp"), 4);
    long_loca_ = u16(table("head"), 50) != 0;
    // loca has one entry more than there are glyphs, the last closing the final outline: 100
    // glyphs in long form need 404 bytes.
    if (table("loca").size() < (long_loca_ ? 4u : 2u) * (glyph_count_ + 1u)) return "the loca table is too short";
    return std::nullopt;
  }

  Bytes table(std::string_view tag) const {
    const auto it = tables_.find(std::string(tag));
    return it == tables_.end() ? Bytes{} : it->second;
  }
  std::size_t glyph_count() const { return glyph_count_; }

  // The outline of `glyph` in glyf; empty when it has none or lies outside the table.
  Bytes glyph(std::size_t glyph) const {
    const Bytes loca = table("loca"), glyf = table("glyf");
    // Short entries store half the offset, so a stored 50 means byte 100.
    const std::size_t start = long_loca_ ? u32(loca, 4 * glyph) : 2u * u16(loca, 2 * glyph);
    const std::size_t end = long_loca_ ? u32(loca, 4 * glyph + 4) : 2u * u16(loca, 2 * glyph + 2);
    if (end <= start || end > glyf.size()) return {};
    return glyf.subspan(start, end - start);
  }

  // The glyphs that composite `outline` is made of.
  static std::vector<std::uint16_t> components(Bytes outline) {
    std::vector<std::uint16_t> out;
    // A negative contour count marks a composite. The component records follow the ten-byte glyph
    // header.
    if (outline.size() < 10 || static_cast<std::int16_t>(u16(outline, 0)) >= 0) return out;
    std::size_t at = 10;
    for (;;) {
      // A record cut off by the end of the outline ends the walk, and the components found so far
      // are returned.
      if (at + 4 > outline.size()) break;
      const std::uint16_t flags = u16(outline, at);
      out.push_back(u16(outline, at + 2));
      // Steps over flags and glyph id, then the two arguments and any transform. With words and a
      // single scale the record takes 4 + 4 + 2 = 10 bytes.
      at += 4 + ((flags & k_args_are_words) ? 4 : 2);
      if (flags & k_have_scale) at += 2;
      else if (flags & k_have_xy_scale) at += 4;
      else if (flags & k_have_two_by_two) at += 8;
      if (!(flags & k_more_components)) break;
    }
    return out;
  }

 private:
  Bytes ttf_;
  std::map<std::string, Bytes> tables_;
  std::size_t glyph_count_ = 0;
  bool long_loca_ = false;
};

}  // namespace

Result<std::string> subset_truetype(Bytes ttf, const std::set<std::uint16_t>& keep) {
  Reader font(ttf);
  if (auto fault = font.open()) return fail("cannot subset the font: " + *fault);
  const std::size_t count = font.glyph_count();

  // The kept glyphs with every component of a kept composite, however deep.
  std::vector<bool> kept(count, false);
  // Glyph 0 is the missing glyph and stays whatever the caller asks for.
  std::vector<std::uint16_t> pending{0};
  for (std::uint16_t g : keep) pending.push_back(g);
  while (!pending.empty()) {
    const std::uint16_t g = pending.back();
    pending.pop_back();
    // Skipping glyphs already kept also ends the loop when composites refer to each other in a
    // circle.
    if (g >= count || kept[g]) continue;
    kept[g] = true;
    for (std::uint16_t part : Reader::components(font.glyph(g))) pending.push_back(part);
  }

  // glyf with the kept outlines, each padded to four bytes, and loca in long form.
  std::string glyf, loca;
  for (std::size_t g = 0; g < count; ++g) {
    // The offset is written for dropped glyphs too. Theirs equals the next entry, which makes the
    // outline empty while the id keeps its slot. If glyph 0 takes 30 bytes, padded to 32, and
    // glyph 1 is dropped, loca starts 0, 32, 32.
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    if (!kept[g]) continue;
    const Bytes outline = font.glyph(g);
    glyf.append(reinterpret_cast<const char*>(outline.data()), outline.size());
    glyf.resize((glyf.size() + 3) & ~std::size_t{3}, '\0');
  }
  put32(loca, static_cast<std::uint32_t>(glyf.size()));

  std::vector<std::pair<std::string_view, std::string>> tables;
  for (std::string_view tag : k_kept_tables) {
    std::string data;
    if (tag == "glyf") data = std::move(glyf);
    else if (tag == "loca") data = std::move(loca);
    else if (const Bytes b = font.table(tag); !b.empty()) data.assign(reinterpret_cast<const char*>(b.data()), b.size());
    else continue;
    if (tag == "head") {
      // Must be zero while the checksums of the table and of the file are taken.
      set32(data, 8, 0);                  // checkSumAdjustment, set below
      data[50] = 0, data[51] = 1;         // indexToLocFormat: long offsets
    }
    tables.emplace_back(tag, std::move(data));
  }

  // Offset table and directory, then the tables, each on a four-byte boundary.
  const auto n = static_cast<std::uint32_t>(tables.size());
  // Finds the largest power of two not above the table count. For 10 tables the selector is 3, the
  // search range 128 and the range shift 160 - 128 = 32.
  std::uint32_t entry_selector = 0;
  while ((2u << entry_selector) <= n) ++entry_selector;
  const std::uint32_t search_range = 16u << entry_selector;
  std::string out;
  put32(out, 0x00010000);
  put16(out, n);
  put16(out, search_range);
  put16(out, entry_selector);
  put16(out, n * 16 - search_range);
  std::size_t offset = 12 + 16 * tables.size();
  std::size_t head_at = 0;
  for (const auto& [tag, data] : tables) {
    out.append(tag);
    put32(out, checksum(data));
    put32(out, static_cast<std::uint32_t>(offset));
    // The directory gives the length without padding, while offset advances by the padded size,
    // matching the layout written below.
    put32(out, static_cast<std::uint32_t>(data.size()));
    if (tag == "head") head_at = offset;
    offset += (data.size() + 3) & ~std::size_t{3};
  }
  for (const auto& [tag, data] : tables) {
    out += data;
    out.resize((out.size() + 3) & ~std::size_t{3}, '\0');
  }
  // The adjustment makes the 32-bit sum of the whole file equal 0xB1B0AFBA; the unsigned
  // subtraction may wrap.
  set32(out, head_at + 8, 0xB1B0AFBA - checksum(out));
  return out;
}

}  // namespace qv
