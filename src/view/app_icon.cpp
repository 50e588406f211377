/*
 * Turns an embedded PNG into the four-bytes-per-pixel RGBA image of the window icon. The loader
 * looks up the asset and hands its bytes to the decoder, where libpng pulls them through a
 * callback that advances a shared cursor. The decoded rows are then repacked by colour type, and a
 * plain coloured square stands in when no asset is found or decoding gives nothing.
 */
#include "view/app_icon.h"

#include <png.h>

#include <cstring>

#include "assets.h"

namespace qv {
namespace {

struct ReadCursor {
  Bytes data;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* cur = static_cast<ReadCursor*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp in decode_icon_png, which frees the libpng
  // structs and gives no image. The copy below therefore never runs past the data.
  if (cur->offset + length > cur->data.size()) png_error(png, "truncated PNG");
  std::memcpy(out, cur->data.data() + cur->offset, length);
  cur->offset += length;
}

}  // namespace

IconImage fallback_icon() {
  IconImage icon{32, 32, {}};
  icon.rgba.reserve(32 * 32 * 4);
  for (int i = 0; i < 32 * 32; ++i) icon.rgba.insert(icon.rgba.end(), {0, 119, 204, 255});
  return icon;
}

std::optional<IconImage> decode_icon_png(Bytes bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers both failures, since `info` is also null when `png` could not be created.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  // Starts at 0 because the signature test above did not move the cursor; libpng reads those 8
  // bytes again itself.
  ReadCursor cursor{bytes, 0};
  std::vector<std::uint8_t> raw;
  std::optional<IconImage> result;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &cursor, read_from_memory);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // No transformation is requested: the frame's own samples are used.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  raw.resize(row_bytes * h);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = raw.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  // The repacking below counts one byte per sample. At 8 bits the rows are also packed without
  // gaps, so pixel 5 of a grey-with-alpha image sits at bytes 10 and 11 of `raw`.
  if (depth != 8) return std::nullopt;
  IconImage img{static_cast<int>(w), static_cast<int>(h), {}};
  img.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  const std::size_t n = static_cast<std::size_t>(w) * h;
  switch (color_type) {
    case PNG_COLOR_TYPE_RGBA: img.rgba.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n * 4)); break;
    case PNG_COLOR_TYPE_RGB:
      for (std::size_t i = 0; i < n; ++i) img.rgba.insert(img.rgba.end(), {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2], 255});
      break;
    case PNG_COLOR_TYPE_GRAY:
      for (std::size_t i = 0; i < n; ++i) img.rgba.insert(img.rgba.end(), {raw[i], raw[i], raw[i], 255});
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      for (std::size_t i = 0; i < n; ++i) img.rgba.insert(img.rgba.end(), {raw[2 * i], raw[2 * i], raw[2 * i], raw[2 * i + 1]});
      break;
    default: return std::nullopt;  // palette images are not expanded
  }
  return img;
}

IconImage load_window_icon() {
  auto bytes = get_embedded_asset("app_icon.png");
  if (!bytes) bytes = get_embedded_asset("app_icon_macos.png");
  if (!bytes) return fallback_icon();
  // An asset that was found but cannot be decoded leads straight to the fallback; the second name
  // is tried only when the first is absent.
  return decode_icon_png(*bytes).value_or(fallback_icon());
}

}  // namespace qv
