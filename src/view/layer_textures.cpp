/*
 * Renders draw lists into off-screen textures and shows those as single quads until the content or
 * its clip changes. draw_through_layer collects the content in a private list, render turns that
 * into a premultiplied texture at framebuffer resolution, and draw adds the quad with a matching
 * blend. If there are no layers or rendering fails, the content goes straight into the target
 * list. Textures and framebuffers are owned by the registered LayerTextures, whose GL context must
 * be current whenever they are made or deleted.
 */
#include "view/layer_textures.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <imgui_impl_opengl3.h>

#include <cmath>
#include <cstdint>

namespace qv {

namespace {

LayerTextures* g_layers = nullptr;  // one window at a time

// The blend of a premultiplied layer over the frame; ImGui's own blend takes straight alpha.
void blend_premultiplied(const ImDrawList*, const ImDrawCmd*) {
  // The source factor is one because the colours already contain their alpha. Half-transparent
  // white is stored as 0.5, and over 0.2 it gives 0.5 + 0.5 * 0.2 = 0.6; multiplying by alpha
  // again would give 0.35.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Allocates the layer's texture at `width` × `height` and attaches it to its framebuffer.
void allocate(unsigned texture, unsigned framebuffer, int width, int height) {
  GLint last_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Half floats keep the premultiplied colours finer than the frame's 8 bits, so that
  // compositing rounds once, as drawing on the frame does.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  // Texels map one to one, so no filtering is wanted. GL's default minifying filter would also
  // need mipmaps, which this texture does not have.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  // Unlike the texture binding, this one is not put back here; render saves it before the call and
  // restores it.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

// The scissor test limits glClear too, so it is switched off to reach the whole layer. It and the
// clear colour are put back afterwards.
void clear_transparent() {
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLfloat colour[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(colour[0], colour[1], colour[2], colour[3]);
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

}  // namespace

LayerTextures::LayerTextures(ImGuiContext* context) : context_(context) { g_layers = this; }

// release erases the entry it is given, so the loop takes the first one anew each time. A newer
// instance that has registered itself is left in place.
LayerTextures::~LayerTextures() {
  while (!layers_.empty()) release(layers_.begin()->first);
  if (g_layers == this) g_layers = nullptr;
}

LayerTextures* LayerTextures::current() {
  return g_layers && g_layers->context_ == ImGui::GetCurrentContext() ? g_layers : nullptr;
}

bool LayerTextures::render(ImGuiID key, ImDrawList& list, const ImDrawList& dl) {
  // Whole pixels, so that the texels land on the frame's pixels one to one.
  const ImVec2 min = dl.GetClipRectMin(), max = dl.GetClipRectMax();
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  // A clip from 10.3 to 50.6 widens to 10 and 51, which is 41 pixels at scale 1.
  const ImVec2 origin(std::floor(min.x), std::floor(min.y)), end(std::ceil(max.x), std::ceil(max.y));
  const auto width = static_cast<int>((end.x - origin.x) * scale.x);
  const auto height = static_cast<int>((end.y - origin.y) * scale.y);
  if (width <= 0 || height <= 0) {
    release(key);
    return false;
  }
  // Creates an empty entry on first use; texture 0 tells it apart, as GL never generates that
  // name.
  Layer& layer = layers_[key];
  if (layer.texture == 0) {
    glGenTextures(1, &layer.texture);
    glGenFramebuffers(1, &layer.framebuffer);
  }
  GLint last_framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &last_framebuffer);
  // The storage is kept while the size stays the same, and a new rendering just overwrites it.
  if (layer.width != width || layer.height != height) {
    allocate(layer.texture, layer.framebuffer, width, height);
    layer.width = width;
    layer.height = height;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    clear_transparent();
    // Drops an empty command at the end, as ImGui does itself for the lists of its windows.
    list._PopUnusedDrawCmd();
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    // The list keeps its screen coordinates; this offset maps the layer's corner to the texture's.
    data.DisplayPos = origin;
    data.DisplaySize = ImVec2(end.x - origin.x, end.y - origin.y);
    data.FramebufferScale = scale;
    ImGui_ImplOpenGL3_RenderDrawData(&data);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(last_framebuffer));
  layer.min = origin;
  layer.max = end;
  layer.clip = ImVec4(min.x, min.y, max.x, max.y);
  layer.flags = dl.Flags;
  layer.fringe = dl._FringeScale;
  // Comes last because it erases the entry that `layer` refers to.
  if (!complete) release(key);
  return complete;
}

// Compares the state stored by render exactly. It cannot see that the content itself changed;
// callers report that through `changed`.
bool LayerTextures::fits(ImGuiID key, const ImDrawList& dl) const {
  const auto it = layers_.find(key);
  if (it == layers_.end()) return false;
  const Layer& layer = it->second;
  const ImVec2 min = dl.GetClipRectMin(), max = dl.GetClipRectMax();
  return layer.clip.x == min.x && layer.clip.y == min.y && layer.clip.z == max.x && layer.clip.w == max.y &&
         layer.flags == dl.Flags && layer.fringe == dl._FringeScale;
}

void LayerTextures::draw(ImGuiID key, ImDrawList& dl) const {
  const auto it = layers_.find(key);
  if (it == layers_.end()) return;
  const Layer& layer = it->second;
  // Callbacks and image run when `dl` is rendered, not now, so the texture must still exist then.
  // The reset afterwards gives the following commands ImGui's own blend again.
  dl.AddCallback(&blend_premultiplied, nullptr);
  // The texture's first row is the layer's bottom one.
  dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(layer.texture)), layer.min, layer.max,
              ImVec2(0, 1), ImVec2(1, 0));
  dl.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void LayerTextures::release(ImGuiID key) {
  const auto it = layers_.find(key);
  if (it == layers_.end()) return;
  glDeleteFramebuffers(1, &it->second.framebuffer);
  glDeleteTextures(1, &it->second.texture);
  layers_.erase(it);
}

void draw_through_layer(ImDrawList& dl, ImGuiID key, bool changed, const std::function<void(ImDrawList&)>& draw) {
  LayerTextures* layers = LayerTextures::current();
  if (!layers) {
    draw(dl);
    return;
  }
  if (changed || !layers->fits(key, dl)) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    // The reset above sets flags and fringe to defaults, so they are copied after it. Texture and
    // clip must be pushed before `draw` adds anything.
    list.Flags = dl.Flags;
    list._FringeScale = dl._FringeScale;
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    list.PushClipRect(dl.GetClipRectMin(), dl.GetClipRectMax());
    draw(list);
    // On failure `draw` runs a second time in the same frame, so it must be repeatable.
    if (!layers->render(key, list, dl)) {
      draw(dl);
      return;
    }
  }
  layers->draw(key, dl);
}

void release_layer(ImGuiID key) {
  if (LayerTextures* layers = LayerTextures::current()) layers->release(key);
}

}  // namespace qv
