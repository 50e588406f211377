// The body of the "Sheet Properties" window: the title-block texts of the active sheet
// with the reach of each (model/page_setup.h), and its frame switches and margins.
// Every change records one undo snapshot of the active sheet first.
#pragma once

namespace qv {

struct App;

void show_page_setup(App& app);

}  // namespace qv
