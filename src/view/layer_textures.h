// Draw lists rendered once into textures and shown from them while they stay the same:
// for plot content that is costly to rasterise and seldom changes (a software renderer
// spends far longer on a dense trace's many thin triangles than on one textured quad).
// The textures belong to the window's GL context; without a window there are none.
#pragma once

#include <imgui.h>

#include <functional>
#include <map>

namespace qv {

class LayerTextures {
 public:
  // The layers of the window that `context` draws into; the GL context must be current.
  explicit LayerTextures(ImGuiContext* context);
  ~LayerTextures();
  LayerTextures(const LayerTextures&) = delete;
  LayerTextures& operator=(const LayerTextures&) = delete;

  // The layers of the current ImGui context's window, or nullptr (a bare context).
  static LayerTextures* current();

  // Renders `list`, in screen coordinates, into layer `key` for `dl`: the layer covers
  // the whole pixels touching the clip rectangle of `dl` and holds `list` over
  // transparent black, colours premultiplied by their alpha. False if it cannot.
  bool render(ImGuiID key, ImDrawList& list, const ImDrawList& dl);
  // Whether layer `key` was rendered for the clip rectangle and flags `dl` has now.
  bool fits(ImGuiID key, const ImDrawList& dl) const;
  // Adds the layer as last rendered to `dl`, composited over what `dl` drew before.
  void draw(ImGuiID key, ImDrawList& dl) const;
  void release(ImGuiID key);

 private:
  struct Layer {
    unsigned texture = 0, framebuffer = 0;
    int width = 0, height = 0;  // in framebuffer pixels
    ImVec2 min, max;            // on the screen
    ImVec4 clip;                // of the draw list rendered for
    ImDrawListFlags flags = 0;
    float fringe = 0;
  };
  ImGuiContext* context_;
  std::map<ImGuiID, Layer> layers_;
};

// Draws content into `dl` through layer `key` of the current window: `draw` renders it
// into the layer when `changed` or when the layer does not fit `dl` (see fits); else the
// layer shows what it rendered before. Without layers `draw` draws into `dl`.
void draw_through_layer(ImDrawList& dl, ImGuiID key, bool changed, const std::function<void(ImDrawList&)>& draw);
// Releases layer `key` of the current window, if there is one.
void release_layer(ImGuiID key);

}  // namespace qv
