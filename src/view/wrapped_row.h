// Wrapped rows: items (texts word by word, check boxes, any widget) left to right, wrapping like a paragraph.
#pragma once

#include <string_view>

namespace qv {

class WrappedRow {
 public:
  // Starts at the cursor; the line ends at the right edge of the content region.
  WrappedRow();
  // Puts the cursor where an item `width` points wide goes; call right before drawing it.
  void place(float width);
  // A text, wrapped between its words.
  void text(std::string_view text);
  // A check box bound to `value`; returns whether it was clicked.
  bool checkbox(const char* label, bool& value);

 private:
  void place(float width, float spacing);
  float right_ = 0;  // screen x of the line's end
  float end_ = 0;    // screen x of the last item's right edge
  bool first_ = true;
};

}  // namespace qv
