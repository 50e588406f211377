// Draw lists rendered once into textures and shown from them while they stay the same:
// for plot content that is costly to rasterise and seldom changes (a software renderer
// spends far longer on a dense trace's many thin triangles than on one textured quad).
// The textures belong to the window's GL context; without a window there are none.
#pragma once

#include <imgui.h>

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

  // Renders `list`, in screen coordinates, into layer `key`, which then covers the whole
  // pixels touching [min, max): over transparent black, colours premultiplied by their
  // alpha, as the same list drawn on the screen would blend them. False if it cannot.
  bool render(ImGuiID key, ImDrawList& list, ImVec2 min, ImVec2 max);
  bool has(ImGuiID key) const { return layers_.contains(key); }
  // Adds the layer as last rendered to `dl`, composited over what `dl` drew before.
  void draw(ImGuiID key, ImDrawList& dl) const;
  void release(ImGuiID key);

 private:
  struct Layer {
    unsigned texture = 0, framebuffer = 0;
    int width = 0, height = 0;  // in framebuffer pixels
    ImVec2 min, max;            // on the screen
  };
  ImGuiContext* context_;
  std::map<ImGuiID, Layer> layers_;
};

}  // namespace qv
