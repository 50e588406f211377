#include "model/search_results.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace qv {

namespace {

// Collects results, keeping the first one for each id.
class UsageList {
 public:
  void add(std::string name, const SheetMap::Entry& entry, ObjectId id, SearchResultKind kind) {
    if (!seen_.insert(id).second) return;
    results_.push_back({std::move(name), entry.sheet.sheet_name, id, entry.id, kind});
  }
  std::vector<SearchResult> take() { return std::move(results_); }

 private:
  std::vector<SearchResult> results_;
  std::unordered_set<ObjectId> seen_;
};

bool driven_by(const SignalSource& source, ObjectId block) {
  const SignalSource::Driven* driver = source.driver();
  return driver && driver->block_id == block;
}

void add_block_usages(UsageList& list, const Project& project, const BlockRegistry& registry, ObjectId driver) {
  for (const SheetMap::Entry& entry : project.sheets) {
    for (const Block& block : entry.sheet.blocks) {
      if (block.id == driver) continue;
      const bool consumes = std::any_of(block.input_sources.begin(), block.input_sources.end(),
                                        [&](const auto& input) { return driven_by(input.second, driver); });
      if (consumes) list.add(block_type_label(registry, block) + " (consumer)", entry, block.id, SearchResultKind::Block);
    }
    for (const DataLabel& label : entry.sheet.data_labels)
      if (driven_by(label.source, driver)) list.add(label.name + " (label)", entry, label.id, SearchResultKind::Label);
  }
}

const DataLabel* find_label(const Project& project, ObjectId id) {
  for (const SheetMap::Entry& entry : project.sheets)
    for (const DataLabel& label : entry.sheet.data_labels)
      if (label.id == id) return &label;
  return nullptr;
}

void add_label_usages(UsageList& list, const Project& project, const BlockRegistry& registry, ObjectId selected) {
  const DataLabel* chosen = find_label(project, selected);
  if (!chosen) return;
  const std::string name = chosen->name;  // the label lives in the project, which is not changed here
  for (const SheetMap::Entry& entry : project.sheets) {
    const Sheet& sheet = entry.sheet;
    // The signals of this sheet's labels of that name that some connected wire carries.
    std::vector<const SignalSource*> signals;
    for (const DataLabel& label : sheet.data_labels) {
      if (label.name != name) continue;
      if (label.id != selected) list.add(name + " (label)", entry, label.id, SearchResultKind::Label);
      if (label.source.is_unconnected()) continue;
      const bool carried = std::any_of(sheet.connections.begin(), sheet.connections.end(),
                                       [&](const Connection& wire) { return wire.source == label.source; });
      if (carried) signals.push_back(&label.source);
    }
    if (signals.empty()) continue;
    for (const Block& block : sheet.blocks) {
      const bool reads = std::any_of(block.input_sources.begin(), block.input_sources.end(), [&](const auto& input) {
        return std::any_of(signals.begin(), signals.end(), [&](const SignalSource* s) { return *s == input.second; });
      });
      if (reads) list.add(block_type_label(registry, block) + " (consumer)", entry, block.id, SearchResultKind::Block);
    }
  }
}

}  // namespace

std::string block_type_label(const BlockRegistry& registry, const Block& block) {
  const BlockType* type = registry.block_type_at(block.block_type_index);
  if (!type) return block.block_type_id;
  return type->display_name.empty() ? type->name : type->display_name;
}

void sort_search_results(std::vector<SearchResult>& results, SheetId active_sheet) {
  std::stable_sort(results.begin(), results.end(), [active_sheet](const SearchResult& a, const SearchResult& b) {
    const bool a_active = a.sheet == active_sheet, b_active = b.sheet == active_sheet;
    if (a_active != b_active) return a_active;
    if (a.sheet_name != b.sheet_name) return a.sheet_name < b.sheet_name;
    return a.name < b.name;
  });
}

std::vector<SearchResult> find_all_usages(const Project& project, const BlockRegistry& registry,
                                          const Selection& selection, SheetId active_sheet) {
  UsageList list;
  if (selection.blocks.size() == 1)
    add_block_usages(list, project, registry, *selection.blocks.begin());
  else if (selection.data_labels.size() == 1)
    add_label_usages(list, project, registry, *selection.data_labels.begin());
  std::vector<SearchResult> results = list.take();
  sort_search_results(results, active_sheet);
  return results;
}

}  // namespace qv
