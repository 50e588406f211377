/*
 * Lists the signals of a sheet in two passes that share one set of names already taken. Input
 * ports go first and so win over data labels of the same name. A driven label gets its type by
 * following its source to a block and then to the matching output in that block's symbol, so label
 * sources must be up to date before the call.
 */
#include "model/sheet_signals.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "model/ports.h"

namespace qv {

namespace {

// The type name of output `port` of `block`, from the symbol it is drawn with.
std::string output_type_text(const Block* block, const BlockRegistry& registry, std::string_view port) {
  // A missing block, a block without a symbol and a symbol without that output all end in "Float".
  if (!block) return "Float";
  if (const std::vector<PrimitiveKind>* symbol = block_symbol(*block, registry))
    for (const PrimitiveKind& p : *symbol)
      if (const auto* o = std::get_if<OutputPrimitive>(&p); o && o->name == port)
        return std::string(signal_type_debug_name(o->signal_type));
  return "Float";
}

}  // namespace

std::vector<SheetSignal> sheet_signals(const Sheet& sheet, const BlockRegistry& registry, LabelSignals labels) {
  std::vector<SheetSignal> out;
  std::unordered_set<std::string> names;
  const auto listed = [&](const std::string& name) { return names.contains(name); };
  const auto add = [&](const std::string& name, std::string type) {
    names.insert(name);
    out.push_back({name, std::move(type)});
  };
  for (const Block& b : sheet.blocks) {
    if (b.block_type_id != "InputPort") continue;
    const std::string* name = b.string_parameter("port_name");
    if (!name || name->empty() || listed(*name)) continue;
    const std::string* type = b.string_parameter("signal_type");
    add(*name, type ? *type : "Float");
  }
  std::unordered_map<ObjectId, const Block*> by_id;  // built at the first driven label
  for (const DataLabel& label : sheet.data_labels) {
    if (label.name.empty() || listed(label.name)) continue;
    const SignalSource::Driven* driver = label.source.driver();
    if (!driver) {
      // With DrivenOnly a skipped label does not claim its name, so a later driven label of the
      // same name is still listed.
      if (labels == LabelSignals::All) add(label.name, "Float");
      continue;
    }
    if (by_id.empty())
      for (const Block& b : sheet.blocks) by_id.emplace(b.id, &b);
    const auto found = by_id.find(driver->block_id);
    add(label.name, output_type_text(found == by_id.end() ? nullptr : found->second, registry, driver->port_name));
  }
  return out;
}

}  // namespace qv
