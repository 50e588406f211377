// The contents of the "About Quorvane" window: which program and version this is,
// what it is for, and the licences of the open-source components and fonts it uses.
// The frame places the window and closes it (view/frame_windows.cpp).
#pragma once

#include <span>

#include "view/licence_notices.h"

namespace qv {

// The header, the description, the notices in a scroll area at most 400 points high
// and the "Close" button, which sets `close`.
void show_about_contents(bool& close);

// Each group's heading (and note), then each entry as a collapsible section, closed
// at first, with its licence's name and full text. Only the paragraphs in view are
// laid out; the heights of the others are remembered for the width they were laid
// out at.
void show_licence_notices(std::span<const NoticeGroup> groups);

}  // namespace qv
