// The window icon: the embedded "app_icon.png", else "app_icon_macos.png", decoded
// without transformations; anything unusable gives a 32×32 icon of (0, 119, 204).
#pragma once

#include <optional>

#include "base/embedded_store.h"
#include "view/window.h"

namespace qv {

IconImage fallback_icon();
// 8-bit RGBA, RGB, greyscale and greyscale-with-alpha PNGs; none for palette images,
// other bit depths and damaged data.
std::optional<IconImage> decode_icon_png(Bytes png);
// The icon from the embedded assets, by the rules above.
IconImage load_window_icon();

}  // namespace qv
