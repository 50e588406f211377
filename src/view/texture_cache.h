// SVG images as OpenGL textures: decoded with librsvg, rasterised with cairo once per
// URI and pixel size, and kept until the cache is cleared or destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/embedded_store.h"
#include "base/result.h"
#include "view/window.h"

namespace qv {

// Intrinsic size of an SVG document in pixels: its width and height, or its viewBox.
struct SvgSize {
  double width = 0;
  double height = 0;
};
Result<SvgSize> svg_size(Bytes svg);

// The SVG document scaled to width × height pixels (its aspect ratio kept, centred),
// as RGBA with straight alpha. Fully transparent pixels take the colour of their
// drawn neighbours so that a filtered texture has no dark fringe.
Result<IconImage> rasterize_svg(Bytes svg, int width, int height);

// An OpenGL texture name with its size in pixels.
struct Texture {
  unsigned int id = 0;
  int width = 0;
  int height = 0;
  void* imgui_id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }
};

// Textures of SVG images keyed by URI (one decoding per URI) and pixel size, and
// images the caller rasterised itself, keyed by a name alone. Needs the window's GL
// context to be current whenever it makes or deletes a texture. A failure of an SVG
// under a URI is remembered, so a broken image is not decoded again every frame.
class TextureCache {
 public:
  TextureCache() = default;
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // ---- SVG images by URI and size ----
  // Intrinsic size of the image registered under `uri`; `svg` is decoded on first use.
  Result<SvgSize> size(std::string_view uri, Bytes svg);
  // The image under `uri` rasterised at width × height pixels, made on first use.
  Result<Texture> texture(std::string_view uri, Bytes svg, int width, int height);
  // The image `make` draws, kept under `key` and width × height, made on first use.
  Result<Texture> texture(std::string_view key, int width, int height,
                          const std::function<Result<IconImage>()>& make);

  // ---- Images by name ----
  // The texture stored under `name`; none until add_named made one.
  std::optional<Texture> named(std::string_view name) const;
  // Uploads `image` as the texture `name`, in place of one of that name.
  Result<Texture> add_named(std::string_view name, const IconImage& image);

  // Number of textures held.
  std::size_t texture_count() const;
  // Deletes every texture; the next use rasterises again.
  void clear();

 private:
  struct Entry {
    std::optional<Result<SvgSize>> size;
    std::map<std::pair<int, int>, Result<Texture>> textures;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, Texture> named_;
};

}  // namespace qv
