/*
 * Turns SVG bytes into straight-alpha pixels, uploads those as OpenGL textures and remembers the
 * outcome. On a miss the cache calls open_svg, the cairo drawing in rasterize_svg, bleed_edges and
 * then upload, so a repeated request costs only a lookup. Errors travel as Result values, and for
 * entries with a pixel size they are stored beside the successes. The cache owns the texture
 * names; callers get plain copies, which stop being valid once the name is deleted.
 */
#include "view/texture_cache.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <GL/gl.h>

#include <algorithm>
#include <memory>

namespace qv {
namespace {

struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;

Result<Handle> open_svg(Bytes svg) {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(svg.data(), svg.size(), &error);
  if (!h) {
    // The message is copied out before the GError that owns it is freed.
    std::string message = error ? error->message : "unreadable SVG";
    if (error) g_error_free(error);
    return fail("SVG image: " + message);
  }
  return Handle(h);
}

// The width and height attributes win when they convert to pixels. Otherwise the viewBox serves: a
// document with only a viewBox of 24 by 16 reports 24 × 16.
Result<SvgSize> handle_size(RsvgHandle* h) {
  SvgSize s;
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &s.width, &s.height) && s.width > 0 && s.height > 0) return s;
  gboolean has_w, has_h, has_viewbox;
  RsvgLength w, hh;
  RsvgRectangle viewbox;
  rsvg_handle_get_intrinsic_dimensions(h, &has_w, &w, &has_h, &hh, &has_viewbox, &viewbox);
  // The rectangle holds meaningful numbers only when has_viewbox is set, so the flag is tested
  // first.
  if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) return SvgSize{viewbox.width, viewbox.height};
  return fail("SVG image without a size");
}

// Fully transparent pixels take the mean colour of their drawn neighbours: bilinear
// filtering then blends an edge with its own colour rather than with black.
void bleed_edges(IconImage& img) {
  const int w = img.width, h = img.height;
  // Neighbours are read from this copy, so a pixel filled by the loop never feeds the next one and
  // the colour spreads by one pixel only.
  const std::vector<std::uint8_t> src = img.rgba;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      if (p[3] != 0) continue;
      int sum[3] = {0, 0, 0}, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const std::uint8_t* q = &src[(static_cast<std::size_t>(ny) * w + nx) * 4];
          if (q[3] == 0) continue;
          for (int c = 0; c < 3; ++c) sum[c] += q[c];
          ++n;
        }
      // Adding n / 2 rounds the mean to nearest: a sum of 301 over 2 neighbours gives 151. Alpha
      // stays 0, and a pixel without drawn neighbours keeps its colour.
      if (n > 0)
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
}

Result<Texture> upload(const IconImage& img) {
  // The binding found here is put back at the end, so an upload in the middle of a frame does not
  // change what the caller has bound.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return fail("no texture could be made");
  glBindTexture(GL_TEXTURE_2D, id);
  // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are packed without padding; an alignment of 8 left by other code would misread images of
  // odd width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return Texture{id, img.width, img.height};
}

}  // namespace

Result<SvgSize> svg_size(Bytes svg) {
  auto h = open_svg(svg);
  if (!h) return fail(h.error());
  return handle_size(h->get());
}

Result<IconImage> rasterize_svg(Bytes svg, int width, int height) {
  // The upper limit also bounds memory: 8192 × 8192 × 4 bytes is 256 MiB.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return fail("SVG image: size out of range");
  auto h = open_svg(svg);
  if (!h) return fail(h.error());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through the surface's status, not a null pointer, and even a failed
  // surface has to be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return fail("SVG image: no drawing surface");
  }
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(h->get(), cr, &viewport, &error);
  cairo_destroy(cr);
  // Pending drawing must reach the pixel memory before it is read directly below.
  cairo_surface_flush(surface);
  if (!drawn) {
    std::string message = error ? error->message : "cannot draw";
    if (error) g_error_free(error);
    cairo_surface_destroy(surface);
    return fail("SVG image: " + message);
  }

  // Cairo's ARGB32 is premultiplied, one native-endian 32-bit word per pixel.
  IconImage img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Cairo decides the row length, so rows are located by its stride and not by width × 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];
      const std::uint32_t a = px >> 24;
      std::uint8_t* out = &img.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint32_t c[3] = {(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF};
      // Divides the alpha back out, rounding to nearest: a channel of 64 at alpha 128 becomes (64
      // × 255 + 64) / 128 = 128. The cap keeps a channel above its alpha from wrapping round in 8
      // bits.
      for (int k = 0; k < 3; ++k)
        out[k] = a ? static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c[k] * 255 + a / 2) / a)) : 0;
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  // The pixel pointer belongs to the surface, so this has to wait until the copy is finished.
  cairo_surface_destroy(surface);
  bleed_edges(img);
  return img;
}

TextureCache::~TextureCache() { clear(); }

Result<SvgSize> TextureCache::size(std::string_view uri, Bytes svg) {
  Entry& e = entries_[std::string(uri)];
  // An empty optional means not tried yet. A stored failure counts as tried, so later calls ignore
  // `svg` until clear().
  if (!e.size) e.size = svg_size(svg);
  return *e.size;
}

Result<Texture> TextureCache::texture(std::string_view uri, Bytes svg, int width, int height) {
  return texture(uri, width, height, [&] { return rasterize_svg(svg, width, height); });
}

Result<Texture> TextureCache::texture(std::string_view key, int width, int height,
                                      const std::function<Result<IconImage>()>& make) {
  // This reference is held while `make` runs. Insertions into the map leave it valid, but `make`
  // must not clear the cache.
  Entry& e = entries_[std::string(key)];
  const auto size = std::make_pair(width, height);
  if (auto it = e.textures.find(size); it != e.textures.end()) return it->second;
  auto image = make();
  Result<Texture> made = image ? upload(*image) : Result<Texture>(fail(image.error()));
  // A failure from `make` or from the upload is stored as well, so `make` is not called again for
  // this key and size until clear().
  e.textures.emplace(size, made);
  return made;
}

std::optional<Texture> TextureCache::named(std::string_view name) const {
  const auto it = named_.find(std::string(name));
  if (it == named_.end()) return std::nullopt;
  return it->second;
}

Result<Texture> TextureCache::add_named(std::string_view name, const IconImage& image) {
  // Uploading first means that a failure leaves the earlier texture of that name in place.
  auto made = upload(image);
  if (!made) return made;
  auto [it, added] = named_.try_emplace(std::string(name), *made);
  if (!added) {
    // Copies of the replaced Texture handed out earlier now carry a deleted name, so callers
    // should look it up again.
    glDeleteTextures(1, &it->second.id);
    it->second = *made;
  }
  return made;
}

std::size_t TextureCache::texture_count() const {
  std::size_t n = named_.size();
  // Remembered failures hold no texture and are not counted.
  for (const auto& [uri, e] : entries_)
    for (const auto& [key, t] : e.textures) n += t.ok() ? 1 : 0;
  return n;
}

// The names are deleted before the maps are emptied, because the maps are the cache's only record
// of them.
void TextureCache::clear() {
  for (auto& [uri, e] : entries_)
    for (auto& [key, t] : e.textures)
      if (t.ok()) glDeleteTextures(1, &t->id);
  entries_.clear();
  for (auto& [name, t] : named_) glDeleteTextures(1, &t.id);
  named_.clear();
}

}  // namespace qv
