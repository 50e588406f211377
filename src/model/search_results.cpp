/*
 * Scans the sheets of a project for blocks and data labels, either by text or by their use of a
 * selected item, and returns them as sorted rows. search_project appends its rows directly, while
 * find_all_usages gathers them in a UsageList that drops repeated ids. Both finish in
 * sort_search_results, whose stable order leaves rows with equal sheet and name in the order they
 * were scanned. The project is only read, and rows hold copies of names and ids rather than
 * pointers into it.
 */
#include "model/search_results.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text.h"

namespace qv {

namespace {

// Collects results, keeping the first one for each id.
class UsageList {
 public:
  void add(std::string name, const SheetMap::Entry& entry, ObjectId id, SearchResultKind kind) {
    // Blocks and labels share this one set, so the first row added for an id decides its name,
    // sheet and kind.
    if (!seen_.insert(id).second) return;
    results_.push_back({std::move(name), entry.sheet.sheet_name, id, entry.id, kind});
  }
  // Meant as the last call: the rows move out but `seen_` keeps their ids, so adding one of them
  // again would still be ignored.
  std::vector<SearchResult> take() { return std::move(results_); }

 private:
  std::vector<SearchResult> results_;
  std::unordered_set<ObjectId> seen_;
};

std::string consumer_name(const BlockRegistry& registry, const Block& block) {
  return block_type_label(registry, block).append(" (consumer)");
}

bool driven_by(const SignalSource& source, ObjectId block) {
  // A source without a driver gives null here and so matches no block.
  const SignalSource::Driven* driver = source.driver();
  return driver && driver->block_id == block;
}

void add_block_usages(UsageList& list, const Project& project, const BlockRegistry& registry, ObjectId driver) {
  for (const SheetMap::Entry& entry : project.sheets) {
    for (const Block& block : entry.sheet.blocks) {
      // A block that feeds one of its own inputs is not listed as its own consumer.
      if (block.id == driver) continue;
      // Asking whether any input matches gives one row per block, however many of its inputs the
      // driver feeds.
      const bool consumes = std::any_of(block.input_sources.begin(), block.input_sources.end(),
                                        [&](const auto& input) { return driven_by(input.second, driver); });
      if (consumes) list.add(consumer_name(registry, block), entry, block.id, SearchResultKind::Block);
    }
    for (const DataLabel& label : entry.sheet.data_labels)
      if (driven_by(label.source, driver)) list.add(label.name + " (label)", entry, label.id, SearchResultKind::Label);
  }
}

// The result points into the project's own label list, so it holds only while that list is
// unchanged. Null means no sheet has a label with this id.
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
    // Signals are gathered afresh for each sheet, so a block is matched only against labels on its
    // own sheet, while the labels themselves are listed from all sheets.
    const Sheet& sheet = entry.sheet;
    // The signals of this sheet's labels of that name that some connected wire carries.
    std::vector<const SignalSource*> signals;
    for (const DataLabel& label : sheet.data_labels) {
      // Names have to be equal byte for byte here, unlike the lower-case matching of
      // search_project.
      if (label.name != name) continue;
      // The selected label gets no row of its own but is not skipped: its signal still counts
      // below, so the blocks reading it are found.
      if (label.id != selected) list.add(name + " (label)", entry, label.id, SearchResultKind::Label);
      // An unconnected label is listed above but has no signal to look for in the blocks' inputs.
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
      if (reads) list.add(consumer_name(registry, block), entry, block.id, SearchResultKind::Block);
    }
  }
}

// `lower_query` must already be in lower case, since only `text` is converted. An empty query
// would be found in every text, which is why search_project returns early for one.
bool contains_lower(std::string_view text, std::string_view lower_query) {
  return to_lower(text).find(lower_query) != std::string::npos;
}

// A String, Int or Float parameter whose name or value text holds the query.
bool parameter_matches(const std::string& name, const ParameterValue& value, std::string_view lower_query) {
  // The kind is tested before the name, so a parameter of another kind is not found even when its
  // name holds the query.
  if (!value.is_string() && !value.is_int() && !value.is_float()) return false;
  if (contains_lower(name, lower_query)) return true;
  // Numbers are searched as the text fmt() gives, so a query matches part of the digits shown
  // there rather than a numeric value.
  return value.is_string() ? contains_lower(value.as_string(), lower_query) : contains_lower(value.fmt(), lower_query);
}

std::string count_text(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace

std::vector<SearchResult> search_project(const Project& project, const BlockRegistry& registry,
                                         std::string_view query, SheetId active_sheet) {
  std::vector<SearchResult> results;
  if (query.empty()) return results;
  const std::string q = to_lower(query);
  for (const SheetMap::Entry& entry : project.sheets) {
    for (const Block& block : entry.sheet.blocks) {
      // The label is worked out for every block because it is both searched and, on a match, moved
      // into the row. A block gives one row even when several parameters match.
      std::string label = block_type_label(registry, block);
      const bool found = contains_lower(label, q) ||
                         std::any_of(block.parameter_values.begin(), block.parameter_values.end(),
                                     [&](const auto& p) { return parameter_matches(p.first, p.second, q); });
      if (found) results.push_back({std::move(label), entry.sheet.sheet_name, block.id, entry.id, SearchResultKind::Block});
    }
    for (const DataLabel& label : entry.sheet.data_labels)
      if (contains_lower(label.name, q))
        results.push_back({label.name, entry.sheet.sheet_name, label.id, entry.id, SearchResultKind::Label});
  }
  sort_search_results(results, active_sheet);
  return results;
}

std::optional<std::size_t> apply_result_keys(ResultKeys keys, std::size_t count, std::uint64_t& selected) {
  // Leaves `selected` as it is when the list is empty.
  if (count == 0) return std::nullopt;
  // Keys apply in the order Up, Down, Enter, so Enter chooses the row just moved to: with 3 rows
  // and row 0 selected, Down and Enter together return 1. The test against 0 keeps the unsigned
  // value from wrapping.
  if (keys.up && selected > 0) --selected;
  if (keys.down && selected + 1 < count) ++selected;
  // `selected` may lie beyond a list that has become shorter. With 2 rows and `selected` at 5,
  // Enter chooses nothing, Down does nothing and Up steps back by one.
  if (keys.enter && selected < count) return static_cast<std::size_t>(selected);
  return std::nullopt;
}

std::string result_count_text(std::size_t count) { return count_text(count, "result"); }
std::string usage_count_text(std::size_t count) { return count_text(count, "usage"); }

std::string block_type_label(const BlockRegistry& registry, const Block& block) {
  const BlockType* type = registry.block_type_at(block.block_type_index);
  if (!type) return block.block_type_id;
  return type->display_name.empty() ? type->name : type->display_name;
}

void sort_search_results(std::vector<SearchResult>& results, SheetId active_sheet) {
  // Results hold strings, so moving them through a merge sort dominates: sort indices
  // instead, and compare sheets by a rank of their names worked out once per sheet.
  std::vector<std::string_view> sheet_names;
  std::vector<std::uint32_t> sheet_of(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The views point into the strings of `results`, so the ranks must be finished before the rows
    // are moved out at the end.
    const std::string_view name = results[i].sheet_name;
    const auto found = std::find(sheet_names.begin(), sheet_names.end(), name);
    // The position is taken before push_back, which may invalidate `found`. For a new name it
    // equals the current size, the very index the name then receives.
    sheet_of[i] = static_cast<std::uint32_t>(found - sheet_names.begin());
    if (found == sheet_names.end()) sheet_names.push_back(name);
  }
  std::vector<std::uint32_t> by_name(sheet_names.size()), rank(sheet_names.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(), [&](auto a, auto b) { return sheet_names[a] < sheet_names[b]; });
  // Turns the sorted list of indices into a rank per sheet name: for names C, A, B, `by_name` is
  // 1, 2, 0 and `rank` becomes 2, 0, 1. Sheets with the same name share a rank, so their rows mix
  // by item name.
  for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;

  std::vector<std::uint32_t> order(results.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    // The active sheet is recognised by id, so another sheet of the same name does not move to the
    // front with it.
    const bool a_active = results[a].sheet == active_sheet, b_active = results[b].sheet == active_sheet;
    if (a_active != b_active) return a_active;
    const std::uint32_t a_rank = rank[sheet_of[a]], b_rank = rank[sheet_of[b]];
    if (a_rank != b_rank) return a_rank < b_rank;
    return results[a].name < results[b].name;
  });
  std::vector<SearchResult> sorted;
  sorted.reserve(results.size());
  // `order` holds every index exactly once, so no row is moved from twice.
  for (std::uint32_t i : order) sorted.push_back(std::move(results[i]));
  results = std::move(sorted);
}

std::vector<SearchResult> find_all_usages(const Project& project, const BlockRegistry& registry,
                                          const Selection& selection, SheetId active_sheet) {
  UsageList list;
  // A single selected block wins over any selected labels. Two blocks and one label fall through
  // to the label's usages, and two of each give an empty list.
  if (selection.blocks.size() == 1)
    add_block_usages(list, project, registry, *selection.blocks.begin());
  else if (selection.data_labels.size() == 1)
    add_label_usages(list, project, registry, *selection.data_labels.begin());
  std::vector<SearchResult> results = list.take();
  sort_search_results(results, active_sheet);
  return results;
}

}  // namespace qv
