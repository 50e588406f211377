/*
 * Computes block symbols from port, state and mode lists. The three builders work alike: they
 * count the ports on the fuller side and the label rows, derive the box height, resize the
 * rectangles, shift texts recognised by their exact content, then append labels and ports. Inputs
 * stand at x = -20, side outputs at x = 17.5, both 5 apart. The base list is only copied, so it
 * can be reused for the next block. The preview function feeds these builders sample data, and the
 * cursor function reads state numbers and names from a sheet's blocks.
 */
#include "model/symbols.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"

namespace qv {

namespace {

Rgba opaque(Rgba c) { return {c.r, c.g, c.b, 255}; }

std::uint8_t tint_channel(std::uint8_t c) {
  const float v = 204.0f + 0.2f * static_cast<float>(c);
  // Truncates instead of rounding: 128 gives 229.6 and so 229. The cap keeps the float within
  // range of the cast, as 255 lands right at the limit.
  return static_cast<std::uint8_t>(std::min(255.0f, std::trunc(v)));
}

Rgba light_tint(Rgba c) { return {tint_channel(c.r), tint_channel(c.g), tint_channel(c.b), 255}; }

void tint_rect(RectPrimitive& r, Rgba color) {
  r.stroke_color = opaque(color);
  r.fill_color = light_tint(color);
}

// x rounded to the nearest multiple of 2.5, halves away from zero.
float snap(float x) { return std::round(x / 2.5f) * 2.5f; }
// Multiples of 2.5 stay as they are, others grow: 17.5 stays 17.5 and 28.5 becomes 30.
float ceil_to_grid(float x) { return std::ceil(x / 2.5f) * 2.5f; }

PrimitiveKind input_port(const std::string& name, SignalType type, Vec2 at) {
  return InputPrimitive{at, name, type, true, Direction::Right, true};
}

PrimitiveKind output_port(const std::string& name, SignalType type, Vec2 at, Direction direction = Direction::Right) {
  return OutputPrimitive{at, name, type, true, direction};
}

PrimitiveKind label_line(std::int32_t number, const std::string& name, float y, bool tinted, Rgba color) {
  TextPrimitive t;
  t.center_offset = {-13, y};
  t.content = std::to_string(number) + ": " + name;
  t.size = 0.55f;
  t.align = TextAlign::Left;
  if (tinted) t.color = opaque(color);
  return t;
}

std::int32_t label_number(std::span<const std::int32_t> numbers, std::size_t i) {
  // A list of numbers shorter than the names is allowed; rows beyond its end show their own index.
  return i < numbers.size() ? numbers[i] : static_cast<std::int32_t>(i);
}

bool is_port(const PrimitiveKind& p) {
  return std::holds_alternative<InputPrimitive>(p) || std::holds_alternative<OutputPrimitive>(p);
}

// Gives a pointer into `p` for editing in place, or null when `p` is no text or its content
// differs in any character.
TextPrimitive* text_with(PrimitiveKind& p, std::string_view content) {
  auto* t = std::get_if<TextPrimitive>(&p);
  return t && t->content == content ? t : nullptr;
}

// Keeps the given order on each side. The pointers refer to the caller's ports, which must outlive
// both lists.
void split_ports(std::span<const SheetPort> ports, std::vector<const SheetPort*>& inputs,
                 std::vector<const SheetPort*>& outputs) {
  for (const SheetPort& p : ports) (p.is_input ? inputs : outputs).push_back(&p);
}

}  // namespace

std::vector<PrimitiveKind> subsystem_block_primitives(std::span<const PrimitiveKind> base,
                                                      std::span<const SheetPort> ports, bool tinted,
                                                      std::string_view definition_sheet, Rgba color) {
  std::vector<PrimitiveKind> out(base.begin(), base.end());
  if (tinted) {
    for (PrimitiveKind& p : out) {
      if (auto* r = std::get_if<RectPrimitive>(&p)) tint_rect(*r, color);
      if (auto* t = text_with(p, "$definition_sheet")) {
        t->color = opaque(color);
        if (trim(definition_sheet).empty()) t->content = "<?>";
      }
    }
  }
  std::vector<const SheetPort*> inputs, outputs;
  split_ports(ports, inputs, outputs);
  // The fuller side sets the height, and the 1 keeps room for one row when there are no ports.
  const float n = static_cast<float>(std::max<std::size_t>({inputs.size(), outputs.size(), 1}));
  const float h = n * 5 + 7.5f;
  // The box centre lies at -1.25, so the lower edge stays at 7.5 and the ports centre on 0. Two
  // rows give h = 17.5, top = -10 and ports at -2.5 and 2.5.
  const float top = -h / 2 - 1.25f;
  for (PrimitiveKind& p : out) {
    if (auto* r = std::get_if<RectPrimitive>(&p)) {
      r->height = h;
      r->center_offset.y = -1.25f;
    } else if (auto* t = text_with(p, "$definition_sheet")) {
      t->center_offset.y = top + 3;
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i)
    out.push_back(input_port(inputs[i]->name, inputs[i]->signal_type, {-20, top + 7.5f + 5 * static_cast<float>(i)}));
  for (std::size_t j = 0; j < outputs.size(); ++j)
    out.push_back(
        output_port(outputs[j]->name, outputs[j]->signal_type, {17.5f, top + 7.5f + 5 * static_cast<float>(j)}));
  return out;
}

std::vector<PrimitiveKind> state_machine_block_primitives(std::span<const PrimitiveKind> base,
                                                          std::span<const SymbolPort> inputs,
                                                          std::span<const SymbolPort> outputs,
                                                          std::span<const std::string> state_names,
                                                          std::span<const std::int32_t> state_numbers, bool tinted,
                                                          Rgba color) {
  // "state" leaves through the lower edge, so it takes no row at the side.
  const auto side_outputs =
      std::count_if(outputs.begin(), outputs.end(), [](const SymbolPort& p) { return p.name != "state"; });
  const float n = static_cast<float>(std::max<std::size_t>(static_cast<std::size_t>(side_outputs), inputs.size()));
  const std::size_t m = state_names.size();
  // `b` is the distance from the upper edge to the first port row, before snapping; state labels
  // push it down by 3 per row.
  float b = 7.5f, height = 12.5f;
  if (m == 0) {
    if (n > 0) height = n * 5 + 7.5f + 1.5f;
  } else {
    const float h0 = static_cast<float>(m - 1) * 3 + 7;
    b = h0 + 4;
    height = n > 0 ? n * 5 + b + 1.5f : h0 + 5;
  }
  // Three states and two inputs give h0 = 13, b = 17 and height = 28.5, so H = 30, c = -7.5 and
  // top = -22.5. The labels then stand at -15.5, -12.5 and -9.5.
  const float H = ceil_to_grid(height);
  const float c = 7.5f - H / 2;
  const float top = 7.5f - H;

  std::vector<PrimitiveKind> out;
  for (const PrimitiveKind& p : base) {
    PrimitiveKind copy = p;
    if (auto* r = std::get_if<RectPrimitive>(&copy)) {
      r->height = H;
      r->center_offset.y = c;
      if (tinted) tint_rect(*r, color);
    } else if (text_with(copy, "$state_names")) {
      // The placeholder is dropped because the numbered label lines below take its place.
      continue;
    } else if (auto* t = text_with(copy, "State Machine")) {
      t->center_offset.y = top + 3;
    }
    out.push_back(std::move(copy));
  }
  for (std::size_t i = 0; i < m; ++i)
    out.push_back(label_line(label_number(state_numbers, i), state_names[i], top + 7 + 3 * static_cast<float>(i),
                             tinted, color));
  // Removes the ports copied from the base. This has to come before the computed ports are
  // appended, or they would be erased too.
  std::erase_if(out, is_port);

  // Snapping puts the ports on the 2.5 grid: in the example above 17 - 22.5 = -5.5 becomes -5, so
  // the inputs sit at -5 and 0.
  const float p = snap(b + top);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    out.push_back(input_port(inputs[i].name, inputs[i].signal_type, {-20, p + 5 * static_cast<float>(i)}));
  // Counts side outputs alone, so "state" leaves no gap wherever it stands in the list.
  std::size_t j = 0;
  for (const SymbolPort& o : outputs) {
    if (o.name == "state") {
      out.push_back(output_port(o.name, o.signal_type, {0, snap(H / 2 + c + 2)}, Direction::Down));
    } else {
      out.push_back(output_port(o.name, o.signal_type, {17.5f, p + 5 * static_cast<float>(j)}));
      ++j;
    }
  }
  return out;
}

std::vector<PrimitiveKind> mode_selector_block_primitives(std::span<const PrimitiveKind> base,
                                                          std::span<const SheetPort> ports,
                                                          std::span<const std::string> mode_names,
                                                          std::span<const std::int32_t> mode_numbers, bool tinted,
                                                          Rgba color) {
  std::vector<const SheetPort*> inputs, outputs;
  split_ports(ports, inputs, outputs);
  const float n = static_cast<float>(std::max(inputs.size(), outputs.size()));
  const std::size_t m = mode_names.size();
  float b = 7.5f, height = 15.5f;
  if (m == 0) {
    if (n > 0) height = n * 5 + 7.5f;
  } else {
    // Two modes and one port give h0 = 12.5, b = 16.5 and height = 21.5, so H = 22.5. The box then
    // spans -7.5 to 15, with labels at 2 and 5 and the port at 10.
    const float h0 = static_cast<float>(m - 1) * 3 + 9.5f;
    b = h0 + 4;
    height = n > 0 ? n * 5 + b : h0 + 3;
  }
  const float H = ceil_to_grid(height);

  std::vector<PrimitiveKind> out(base.begin(), base.end());
  for (PrimitiveKind& p : out) {
    if (auto* r = std::get_if<RectPrimitive>(&p)) {
      r->height = H;
      // Half the height less 7.5 holds the upper edge in place whatever H is.
      r->center_offset.y = H / 2 - 7.5f;
      if (tinted) tint_rect(*r, color);
    } else if (auto* t = text_with(p, "Mode Selector")) {
      t->center_offset.y = -2;
    }
  }
  for (std::size_t i = 0; i < m; ++i)
    out.push_back(label_line(label_number(mode_numbers, i), mode_names[i], 2 + 3 * static_cast<float>(i), tinted,
                             color));
  std::erase_if(out, is_port);

  // `b` counts from the upper edge at -7.5, hence the subtraction to get an offset from the
  // origin.
  const float p = snap(b - 7.5f);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    out.push_back(input_port(inputs[i]->name, inputs[i]->signal_type, {-20, p + 5 * static_cast<float>(i)}));
  for (std::size_t j = 0; j < outputs.size(); ++j)
    out.push_back(output_port(outputs[j]->name, outputs[j]->signal_type, {17.5f, p + 5 * static_cast<float>(j)}));
  return out;
}

std::optional<std::vector<PrimitiveKind>> dynamic_block_primitives(const BlockRegistry& catalogue,
                                                                   std::string_view type_name) {
  const auto index = catalogue.find_block_type(std::string(type_name));
  if (!index) return std::nullopt;
  const std::vector<PrimitiveKind>& base = catalogue.block_types[*index].primitives;
  const Rgba red{255, 0, 0, 255};

  if (type_name == "ModeSelector") {
    const std::string modes[] = {"Idle", "Active"};
    const std::int32_t numbers[] = {0, 1};
    auto out = mode_selector_block_primitives(base, {}, modes, numbers, false, red);
    // Added after the builder has run, since the builder erases ports found in its base list.
    out.push_back(InputPrimitive{{0, -12.5f}, "select", SignalType::Integer, true, Direction::Down, true});
    return out;
  }
  if (type_name == "StateMachine") {
    const SymbolPort state[] = {{"state", SignalType::Integer}};
    return state_machine_block_primitives(base, {}, state, {}, {}, false, red);
  }
  if (type_name == "Transition") {
    std::vector<PrimitiveKind> out = base;
    for (PrimitiveKind& p : out)
      if (auto* t = text_with(p, "$conditions")) t->content.clear();
    return out;
  }
  // The blank sheet name together with tinting makes the builder show "<?>" in red.
  if (type_name == "Subsystem") return subsystem_block_primitives(base, {}, true, "", red);
  return std::nullopt;
}

void set_block_primitives(std::vector<Block>* preview_blocks, std::optional<std::vector<PrimitiveKind>> primitives) {
  // An absent list leaves the block's current symbol alone, while a present but empty one replaces
  // it.
  if (!preview_blocks || preview_blocks->empty() || !primitives) return;
  preview_blocks->front().custom_primitives = std::move(primitives);
}

std::optional<StateEntry> next_state_entry(StateEntryCursor& cursor) {
  while (cursor.next < cursor.blocks.size()) {
    // The cursor moves on before the type test, so skipped blocks are not looked at again and the
    // next call resumes after the returned one. Once the blocks run out, further calls keep
    // returning nothing.
    const Block& b = cursor.blocks[cursor.next++];
    if (b.block_type_id != "State") continue;
    StateEntry entry;
    auto id = b.parameter_values.find("state_id");
    // The number is settled before the name because the fallback name uses it: id 3 without a name
    // gives "State3", and no usable id gives "State0".
    if (id != b.parameter_values.end() && id->second.is_int()) entry.number = id->second.as_int();
    if (const std::string* name = b.string_parameter("state_name"))
      entry.name = *name;
    else
      entry.name = "State" + std::to_string(entry.number);
    return entry;
  }
  return std::nullopt;
}

}  // namespace qv
