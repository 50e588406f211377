#include "view/menu_bar.h"

namespace qv {

NativeMenu build_native_menu() { return {}; }

}  // namespace qv
