// What the last rendered frame drew as text, read back from its draw lists as a user
// reads it off the screen: each glyph quad is told by its place in the font atlas,
// glyphs of one font size and origin height make a line, and a gap of more than a
// little beyond a glyph's advance reads as a space. Valid between ImGui::Render and the
// next frame; text clipped away, and fonts outside the atlas, are not read.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/geometry.h"
#include "base/text.h"
#include "view/sheet_glyphs.h"

namespace qv::test {

namespace drawn_text_detail {

struct GlyphAt {
  float origin_x, origin_y, size, advance_end;
  unsigned codepoint;
  Rect quad;  // where it was drawn
};

// Every glyph of every font in the atlas, by its texture rectangle.
inline std::map<std::tuple<float, float, float, float>, std::pair<const ImFont*, const ImFontGlyph*>> atlas_glyphs() {
  std::map<std::tuple<float, float, float, float>, std::pair<const ImFont*, const ImFontGlyph*>> glyphs;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) glyphs.try_emplace({g.U0, g.V0, g.U1, g.V1}, font, &g);
  return glyphs;
}

// The glyphs drawn with their origin inside `area`, in drawing order: glyphs of the
// font atlas, and those of the sheet texts (view/sheet_glyphs.h), whose origin is the
// pen on the baseline. With `only`, those of that one draw list (a window's own).
inline std::vector<GlyphAt> drawn_glyphs(const Rect& area, const ImDrawList* only = nullptr) {
  const auto glyphs = atlas_glyphs();
  const SheetGlyphs* sheet_glyphs = SheetGlyphs::current();
  std::vector<GlyphAt> found;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return found;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    if (only && &list != only) continue;
    const ImVector<ImDrawVert>& v = list.VtxBuffer;
    // A command's vertices are read as the range its indices span; where a table merged
    // its columns' channels, that range takes in the vertices of other commands too:
    // each glyph quad counts once.
    std::set<unsigned> read;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      unsigned first = ~0u, last = 0;
      for (unsigned k = 0; k < cmd.ElemCount; ++k) {
        const unsigned index = list.IdxBuffer[static_cast<int>(cmd.IdxOffset + k)] + cmd.VtxOffset;
        first = std::min(first, index);
        last = std::max(last, index);
      }
      for (unsigned i = first; i + 3 <= last; ++i) {
        // A glyph quad: top-left, top-right, bottom-right, bottom-left.
        const ImDrawVert &a = v[static_cast<int>(i)], &c = v[static_cast<int>(i + 2)];
        if (v[static_cast<int>(i + 1)].pos.y != a.pos.y || v[static_cast<int>(i + 1)].pos.x != c.pos.x ||
            v[static_cast<int>(i + 3)].pos.x != a.pos.x)
          continue;
        const Rect quad{{a.pos.x, a.pos.y}, {c.pos.x, c.pos.y}};
        if (read.contains(i)) {
          i += 3;
          continue;
        }
        if (const auto hit = glyphs.find({a.uv.x, a.uv.y, c.uv.x, c.uv.y}); hit != glyphs.end()) {
          const auto [font, g] = hit->second;
          if (g->Y1 <= g->Y0) continue;
          const float scale = (c.pos.y - a.pos.y) / (g->Y1 - g->Y0);
          const float x = a.pos.x - g->X0 * scale, y = a.pos.y - g->Y0 * scale;
          if (x < area.min.x || x > area.max.x || y < area.min.y || y > area.max.y) continue;
          found.push_back({x, y, font->FontSize * scale, x + g->AdvanceX * scale, g->Codepoint, quad});
          read.insert(i);
          i += 3;
        } else if (const auto shown = sheet_glyphs ? sheet_glyphs->shown(cmd.TextureId, a.uv) : std::nullopt) {
          const float x = a.pos.x + shown->pen.x, y = a.pos.y + shown->pen.y;
          if (x < area.min.x || x > area.max.x || y < area.min.y || y > area.max.y) continue;
          found.push_back({x, y, shown->size, x + shown->advance, static_cast<unsigned>(shown->character), quad});
          read.insert(i);
          i += 3;
        }
      }
    }
  }
  return found;
}

}  // namespace drawn_text_detail

// The box of every glyph drawn with its origin inside `area`; empty when there is none.
inline Rect drawn_text_box(const Rect& area) {
  Rect box = Rect::empty();
  for (const auto& g : drawn_text_detail::drawn_glyphs(area)) box = box.united(g.quad);
  return box;
}

// The lines of text drawn with their origin inside `area` (screen points), top to
// bottom, each ended by a line feed; with `only`, those of that one draw list.
inline std::string drawn_text(const Rect& area, const ImDrawList* only = nullptr) {
  using namespace drawn_text_detail;
  std::vector<GlyphAt> found = drawn_glyphs(area, only);
  std::sort(found.begin(), found.end(), [](const GlyphAt& p, const GlyphAt& q) {
    const float py = std::round(p.origin_y), qy = std::round(q.origin_y);
    return py != qy ? py < qy : p.origin_x < q.origin_x;
  });
  std::string text;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const GlyphAt& g = found[k];
    if (k > 0) {
      const GlyphAt& before = found[k - 1];
      if (std::round(before.origin_y) != std::round(g.origin_y))
        text += '\n';
      else if (g.origin_x > before.advance_end + g.size * 0.15f)
        text += ' ';
    }
    append_utf8(text, g.codepoint);
  }
  if (!text.empty()) text += '\n';
  return text;
}

// Where `text` was drawn inside `area`: the box of the glyphs of its first showing on
// one line, read top to bottom and left to right, spaces left out of the match. None
// when it was not drawn there.
inline std::optional<Rect> drawn_text_rect(std::string_view text, const Rect& area) {
  using namespace drawn_text_detail;
  std::vector<unsigned> wanted;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned c = next_code_point(text, i);
    if (c != ' ') wanted.push_back(c);
  }
  if (wanted.empty()) return std::nullopt;
  std::vector<GlyphAt> found = drawn_glyphs(area);
  std::sort(found.begin(), found.end(), [](const GlyphAt& p, const GlyphAt& q) {
    const float py = std::round(p.origin_y), qy = std::round(q.origin_y);
    return py != qy ? py < qy : p.origin_x < q.origin_x;
  });
  for (std::size_t start = 0; start + wanted.size() <= found.size(); ++start) {
    Rect box = Rect::empty();
    std::size_t k = 0;
    for (; k < wanted.size(); ++k) {
      const GlyphAt& g = found[start + k];
      if (g.codepoint != wanted[k] || std::round(g.origin_y) != std::round(found[start].origin_y)) break;
      box = box.united(g.quad);
    }
    if (k == wanted.size()) return box;
  }
  return std::nullopt;
}

// The text of the last frame's tooltip, as the user reads it: the tooltip's own, not
// what it covers; empty without one.
inline std::string drawn_tooltip() {
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  if (!tip || !tip->Active) return {};
  return drawn_text({{tip->Pos.x, tip->Pos.y}, {tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y}}, tip->DrawList);
}

}  // namespace qv::test
