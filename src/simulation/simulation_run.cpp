#include "simulation/simulation_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/number_format.h"
#include "base/text.h"
#include "lang/rust_render.h"
#include "lang/type_check.h"
#include "model/block_reference.h"
#include "model/mode_indices.h"
#include "model/parameter_conflicts.h"
#include "model/ports.h"
#include "simulation/block_factory.h"
#include "simulation/engine/setup.h"
#include "simulation/generic_block.h"
#include "simulation/phase_compiler.h"
#include "simulation/scope_blocks.h"

namespace qv {

namespace {

const std::string* catalogue_name(const Block& b, const BlockRegistry& catalogue) {
  return b.block_type_index < catalogue.block_types.size() ? &catalogue.block_types[b.block_type_index].name
                                                           : nullptr;
}

std::string error_text(const SignalSource& source) {
  const auto* error = std::get_if<SignalSource::Error>(&source.value);
  return error && error->message ? *error->message : std::string();
}

// "Main/Filter".
std::string sheet_path_text(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& name : path) text += (text.empty() ? "" : "/") + name;
  return text;
}

}  // namespace

const Block* project_settings_block(std::span<const Block> flat_blocks, const BlockRegistry& catalogue) {
  for (const Block& b : flat_blocks) {
    const std::string* type = catalogue_name(b, catalogue);
    if (type && *type == "ProjectSettings" && !b.parameter_values.empty()) return &b;
  }
  return nullptr;
}

SimulationSettings read_simulation_settings(std::span<const Block> flat_blocks, const BlockRegistry& catalogue) {
  SimulationSettings s;
  const Block* settings_block = project_settings_block(flat_blocks, catalogue);
  if (!settings_block) return s;
  const ParameterMap& p = settings_block->parameter_values;
  if (const std::optional<std::string> solver = parameter_as_text(p, "solver"))
    s.method = integration_method_from_solver(*solver);
  s.dt = parameter_as_float(p, "timestep").value_or(s.dt);
  s.duration = parameter_as_float(p, "duration").value_or(s.duration);
  if (const std::optional<float> threshold = parameter_as_float(p, "divergence_threshold"))
    s.divergence_threshold = static_cast<double>(*threshold);
  if (const std::optional<std::string> csv = parameter_as_text(p, "csv_filename")) {
    if (const std::optional<std::string_view> name = path_file_name(*csv)) s.csv_file_name = std::string(*name);
  }
  return s;
}

namespace {

// The blocks of the sheets met so far, by id: naming every block of a large flat sheet
// looks each drawn block up instead of searching its sheet for it.
class SheetBlockIndex {
 public:
  const Block* find(const Sheet& sheet, ObjectId id) {
    const auto [it, added] = sheets_.try_emplace(&sheet);
    if (added)
      for (const Block& b : sheet.blocks) it->second.emplace(b.id.value, &b);  // the first of a shared id, as a search finds
    const auto found = it->second.find(id.value);
    return found == it->second.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<const Sheet*, std::unordered_map<std::uint64_t, const Block*>> sheets_;
};

// FlatBlockNames::place and name, the sheets' blocks looked up through `index`.
std::optional<DrawnPlace> place_of(const FlatBlockNames& names, const Block& flat, SheetBlockIndex& index) {
  if (!names.drawn || !names.project) return std::nullopt;
  const auto it = names.drawn->find(flat.id);
  if (it == names.drawn->end() || it->second.sheet_path.empty()) return std::nullopt;
  const DrawnBlock& d = it->second;
  const SheetMap::Entry* sheet = find_sheet_by_name(*names.project, d.sheet_path.back());
  if (!sheet) return std::nullopt;
  const Block* block = index.find(sheet->sheet, d.id);
  if (!block) return std::nullopt;
  return DrawnPlace{sheet->id, block, sheet_path_text(d.sheet_path)};
}

// Whether the flattening named the blocks that placed each sheet of `d`'s path.
bool has_holders(const DrawnBlock& d) { return !d.holders.empty() && d.holders.size() + 1 == d.sheet_path.size(); }

// Holder `level` of `d` (on sheet_path[level]) in the project; null without it.
const Block* holder_of(const FlatBlockNames& names, const DrawnBlock& d, std::size_t level, SheetBlockIndex& index) {
  if (!names.project) return nullptr;
  const SheetMap::Entry* sheet = find_sheet_by_name(*names.project, d.sheet_path[level]);
  return sheet ? index.find(sheet->sheet, d.holders[level]) : nullptr;
}

// " in Subsystem 'Left' (ID 0001) in Subsystem 'Outer' (ID 0003)": the instance of the
// sheet a drawn block lies on, by the blocks that placed it, innermost first, so that
// the copies of a sheet used twice read apart; empty on the main sheet or when the
// flattening named none. A holder the project lacks goes by its id.
std::string instance_text(const FlatBlockNames& names, const DrawnBlock& d, SheetBlockIndex& index) {
  if (!has_holders(d)) return {};
  std::string text;
  for (std::size_t level = d.holders.size(); level-- > 0;) {
    const Block* holder = holder_of(names, d, level, index);
    text += " in " + (holder ? block_reference(names.catalogue, *holder, {}, holder->id)
                             : "the block with ID " + format_object_id(d.holders[level]));
  }
  return text;
}

std::string name_of(const FlatBlockNames& names, const Block& flat, SheetBlockIndex& index) {
  const auto it = names.drawn ? names.drawn->find(flat.id) : DrawnBlocks::const_iterator{};
  if (!names.drawn || it == names.drawn->end()) return block_reference(names.catalogue, flat, {}, flat.id);
  const DrawnBlock& d = it->second;
  if (const std::optional<DrawnPlace> p = place_of(names, flat, index))
    return block_reference(names.catalogue, *p->block, p->sheet_path, p->block->id) + instance_text(names, d, index);
  return block_reference(names.catalogue, flat, sheet_path_text(d.sheet_path), d.id) + instance_text(names, d, index);
}

// Whether `block` puts sheet `name` in its place when flattened.
bool holds_sheet(const Block& block, std::string_view name) {
  if (block.block_type_id == "Subsystem" || block.block_type_id == "StateMachine")
    return trim(block.parameter_text("definition_sheet").value_or(std::string())) == name;
  if (block.block_type_id == "ModeSelector") {
    const std::vector<std::string> modes = read_name_list(block.parameter_text("subsystem_sheets").value_or(""));
    return std::find(modes.begin(), modes.end(), name) != modes.end();
  }
  return false;
}

std::vector<BlockMark> marks_of(const FlatBlockNames& names, const Block& flat, const std::string& input,
                                const std::string& text, SheetBlockIndex& index) {
  std::vector<BlockMark> marks;
  const std::optional<DrawnPlace> p = place_of(names, flat, index);
  if (!p) return marks;
  marks.push_back({p->sheet, p->block->id, input, text});
  const DrawnBlock& d = names.drawn->at(flat.id);
  const std::vector<std::string>& path = d.sheet_path;
  if (path.size() < 2) return marks;
  const std::string above =
      name_of(names, flat, index) + ": " + (input.empty() ? "" : "Input '" + input + "' - ") + text;
  for (std::size_t level = path.size() - 1; level-- > 0;) {
    const SheetMap::Entry* parent = find_sheet_by_name(*names.project, path[level]);
    if (!parent) break;
    if (has_holders(d)) {  // the blocks that placed this instance
      if (const Block* holder = holder_of(names, d, level, index)) marks.push_back({parent->id, holder->id, "", above});
      continue;
    }
    for (const Block& b : parent->sheet.blocks)
      if (holds_sheet(b, path[level + 1])) marks.push_back({parent->id, b.id, "", above});
  }
  return marks;
}

}  // namespace

std::optional<DrawnPlace> FlatBlockNames::place(const Block& flat) const {
  SheetBlockIndex index;
  return place_of(*this, flat, index);
}

std::string FlatBlockNames::name(const Block& flat) const {
  SheetBlockIndex index;
  return name_of(*this, flat, index);
}

std::vector<BlockMark> FlatBlockNames::marks(const Block& flat, const std::string& input,
                                             const std::string& text) const {
  SheetBlockIndex index;
  return marks_of(*this, flat, input, text, index);
}

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " and ") + n;
  return text;
}

// " on the wire from {A} to {B}": the blocks whose outputs and inputs the wire's ends
// meet, each end in the sheet instance it lies in; empty when they meet no port (a wire
// that ends on other wires).
std::string wire_ends_text(const Connection& wire, const Sheet& flat_sheet, const FlatBlockNames& names) {
  if (wire.points.empty()) return {};
  std::vector<std::string> from, to;
  const auto meet = [&](Vec2 end, SheetInstance instance) {
    for (const Block& b : flat_sheet.blocks) {
      if (b.sheet_instance != instance) continue;
      for_each_port(b, names.catalogue, [&](const PortHit& port) {
        if (!wire_end_meets(end, port.position)) return;
        std::vector<std::string>& list = port.kind == PortKind::Output ? from : to;
        std::string name = names.name(b);
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
      });
    }
  };
  meet(wire.points.front(), wire.sheet_instance);
  meet(wire.points.back(), wire.bridge_to.value_or(wire.sheet_instance));
  if (from.empty() && to.empty()) return {};
  std::string text = " on the wire";
  if (!from.empty()) text += " from " + joined(from);
  if (!to.empty()) text += " to " + joined(to);
  return text;
}

}  // namespace

DiagramErrors diagram_errors(const Sheet& flat_sheet, const FlatBlockNames& names) {
  DiagramErrors errors;
  // Once each; a block holding the sheets below shows only the first error in them.
  // `at_block` false: the block's own sheet shows the error already.
  const auto mark = [&](const Block& b, const std::string& input, const std::string& text, bool at_block = true) {
    std::vector<BlockMark> marks = names.marks(b, input, text);
    if (!at_block && !marks.empty()) marks.erase(marks.begin());
    for (BlockMark& m : marks) {
      const bool placed = std::any_of(errors.marks.begin(), errors.marks.end(), [&](const BlockMark& e) {
        return e == m || (m.input.empty() && e.input.empty() && e.sheet == m.sheet && e.block == m.block);
      });
      if (!placed) errors.marks.push_back(std::move(m));
    }
  };
  for (const Connection& c : flat_sheet.connections) {
    if (!c.source.is_error()) continue;
    std::string line = "Simulation Blocked - Connection Error: " + error_text(c.source) + wire_ends_text(c, flat_sheet, names);
    // Wires of one net that end alike say the same once.
    if (std::find(errors.lines.begin(), errors.lines.end(), line) == errors.lines.end())
      errors.lines.push_back(std::move(line));
  }
  for (const Block& b : flat_sheet.blocks) {
    std::string at;  // named only when something is wrong with the block
    const auto start = [&]() -> const std::string& {
      if (at.empty()) at = "Simulation Blocked - Block Error at " + names.name(b) + ": ";
      return at;
    };
    for (const auto& [input, source] : b.input_sources) {
      if (!source.is_error()) continue;
      errors.lines.push_back(start() + "Input '" + input + "' - " + error_text(source));
      mark(b, input, error_text(source));
    }
    // Contradicting parameters are called out by the validation of their own sheet; the
    // sheets above show them at the blocks that hold it.
    if (catalogue_name(b, names.catalogue))
      for (const ParameterConflict& c : parameter_conflicts(b, names.catalogue.block_types[b.block_type_index])) {
        errors.lines.push_back(start() + c.message);
        mark(b, "", c.message, false);
      }
  }
  return errors;
}

std::set<std::uint64_t> scope_probe_filter(const Sheet& flat_sheet, const BlockRegistry& catalogue) {
  std::set<std::uint64_t> scopes;
  for (const Block& b : flat_sheet.blocks)
    if (const std::string* type = catalogue_name(b, catalogue); type && (*type == "Scope" || *type == "DigitalScope"))
      scopes.insert(b.id.value);
  return scopes;
}

namespace {

// "`{section}` line {n}, {what}"; without the line for code no block code wrote.
std::string code_place(std::string_view section, std::uint32_t line, std::string_view what) {
  std::string where = "`" + std::string(section) + "`";
  if (line != 0) where += " line " + std::to_string(line);
  return where + ", " + std::string(what);
}

}  // namespace

Result<Simulation> build_flat_simulation(const Sheet& flat_sheet, const BlockRegistry& catalogue,
                                         IntegrationMethod method,
                                         const std::optional<std::set<std::uint64_t>>& probe_filter, float dt,
                                         float duration, const FlatBlockNames* names,
                                         std::vector<RefusedBlock>* refused, std::optional<Simulation>* stand_ins) {
  const FlatBlockNames own{catalogue};
  const auto name = [&](const Block& b) { return (names ? *names : own).name(b); };
  const auto refuse = [&](const Block& b, std::string text) {
    if (refused) refused->push_back({b.id.value, std::move(text)});
  };
  std::unordered_map<std::uint64_t, const Block*> by_id;
  for (const Block& b : flat_sheet.blocks)
    if (const auto [it, added] = by_id.emplace(b.id.value, &b); !added) {
      refuse(*it->second, "shares its id with " + name(b));
      refuse(b, "shares its id with " + name(*it->second));
      return fail("blocks " + name(*it->second) + " and " + name(b) + " share one id; no block is left out");
    }
  SimBlocksById blocks;
  // Every block whose code does not compile is named, the failure by the first; each
  // takes its stand-in's place while every one has a stand-in.
  std::optional<std::string> unbuilt;
  bool stood_in = true;
  for (const Block& b : flat_sheet.blocks) {
    if (!catalogue_name(b, catalogue)) continue;
    GenericBlock::Uncompiled uncompiled;
    Result<std::unique_ptr<SimBlock>> made =
        create_sim_block(b, catalogue.block_types[b.block_type_index], &uncompiled);
    if (!made) {
      const CodeFailure& f = uncompiled.failure;
      std::string place = f.section.empty() ? std::string() : code_place(f.section, f.line, "does not compile");
      std::string message = "block " + name(b) + (place.empty() ? "" : ", " + place) + ": " + made.error();
      if (!unbuilt) unbuilt = message;
      if (refused) refused->push_back({b.id.value, place.empty() ? made.error() : std::move(place), std::move(message)});
      if (uncompiled.stand_in)
        blocks.emplace(b.id.value, std::move(uncompiled.stand_in));
      else
        stood_in = false;
      continue;
    }
    if (*made) blocks.emplace(b.id.value, std::move(made).value());
  }
  if (unbuilt && (!stand_ins || !stood_in)) return fail(*unbuilt);
  std::vector<std::pair<std::size_t, std::uint64_t>> numbered;
  for (const Block& b : flat_sheet.blocks)
    if (b.execution_order && blocks.contains(b.id.value)) numbered.emplace_back(*b.execution_order, b.id.value);
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint64_t> order;
  for (const auto& [position, id] : numbered) order.push_back(id);
  Result<Simulation> sim = build_simulation(flat_sheet, std::move(blocks), order, method, probe_filter, dt, duration);
  if (sim && names) {
    SheetBlockIndex index;
    for (const BlockLayout& l : sim->layouts) {
      const auto b = by_id.find(l.block_id);
      sim->block_names.push_back(b != by_id.end() ? name_of(*names, *b->second, index)
                                                  : format_object_id(ObjectId{l.block_id}));
    }
  }
  if (unbuilt) {
    if (sim) *stand_ins = std::move(sim).value();
    return fail(*unbuilt);
  }
  return sim;
}

namespace {

// Block `block` of the simulation as `names` name it, else as the build's names did,
// else by its id and type.
std::string block_name(const Simulation& sim, std::size_t block, const FlatBlockNames* names) {
  if (!names && block < sim.block_names.size()) return sim.block_names[block];
  const std::uint64_t id = sim.layouts[block].block_id;
  std::string named = format_object_id(ObjectId{id});
  for (const Block& b : sim.sheet.blocks)
    if (b.id.value == id) named = names ? names->name(b) : named + " (" + b.block_type_id + ")";
  return named;
}

// "block {name}, `{section}` line {n}, {what}: {message}", and the place alone for a
// callout at the block.
BlockCodeRefusal code_refusal(const Simulation& sim, std::size_t block, ProgramPhase phase, std::uint32_t line,
                              std::string_view what, const std::string& message, const FlatBlockNames* names) {
  std::string place = code_place(phase_section(phase), line, what);
  return {"block " + block_name(sim, block, names) + ", " + place + ": " + message,
          {sim.layouts[block].block_id, std::move(place)}};
}

// Block `i`'s first code that stops every run, `commit_float` the kinds its commits hold
// as Float.
std::optional<BlockCodeRefusal> block_certain_stop(const Simulation& sim, std::size_t i, const TypeSet& commit_float,
                                                   const FlatBlockNames* names) {
  const std::vector<PhaseProgram> phases =
      block_phase_statements(*sim.blocks[i], sim.layouts[i], static_cast<std::uint32_t>(i));
  for (std::size_t p = 0; p < phases.size(); ++p)
    if (const std::optional<CertainStop> stop = certain_stop(phases[p], commit_float))
      return code_refusal(sim, i, static_cast<ProgramPhase>(p), stop->line, "stops every run", stop->message, names);
  return std::nullopt;
}

// Block `i`'s first code the generated Rust cannot be built from.
std::optional<BlockCodeRefusal> block_rust_refusal(const Simulation& sim, std::size_t i, const FlatBlockNames* names) {
  const std::vector<PhaseProgram> phases =
      block_phase_statements(*sim.blocks[i], sim.layouts[i], static_cast<std::uint32_t>(i));
  for (std::size_t p = 0; p < phases.size(); ++p) {
    std::optional<RustRefusal> refused = rust_refusal(phases[p]);
    if (!refused) refused = rust_constant_refusal(phases[p]);
    if (refused)
      return code_refusal(sim, i, static_cast<ProgramPhase>(p), refused->line,
                          "cannot be generated (" + refused->why + ")", refused->message, names);
  }
  return std::nullopt;
}

// The first refusal of each block, or only the first of all (`every` false).
std::vector<BlockCodeRefusal> block_certain_stops(const Simulation& sim, const FlatBlockNames* names, bool every) {
  std::vector<BlockCodeRefusal> found;
  TypeSet commit_float(RustType::Float);
  const bool other_kinds =
      std::ranges::any_of(std::initializer_list<const PhaseProgram*>{&sim.evaluate, &sim.initialization, &sim.pre_step,
                                                                     &sim.update_output, &sim.post_step},
                          [](const PhaseProgram* phase) { return stores_other_kinds_as_commit_floats(*phase); });
  if (other_kinds)
    for (RustType t : {RustType::Bool, RustType::Q31, RustType::Integer}) commit_float.add(t);
  for (std::size_t i = 0; i < sim.blocks.size() && (every || found.empty()); ++i)
    if (std::optional<BlockCodeRefusal> refused = block_certain_stop(sim, i, commit_float, names))
      found.push_back(std::move(*refused));
  return found;
}

}  // namespace

std::optional<std::string> certain_stop_refusal(const Simulation& sim, const FlatBlockNames* names) {
  if (std::optional<BlockCodeRefusal> refused = first_certain_stop(sim, names)) return std::move(refused->message);
  return std::nullopt;
}

std::optional<BlockCodeRefusal> first_certain_stop(const Simulation& sim, const FlatBlockNames* names) {
  std::vector<BlockCodeRefusal> found = block_certain_stops(sim, names, false);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<BlockCodeRefusal> certain_stops(const Simulation& sim, const FlatBlockNames* names) {
  return block_certain_stops(sim, names, true);
}

std::optional<std::string> program_error_message(const Simulation& sim, const FlatBlockNames* names) {
  if (!sim.program_error) return std::nullopt;
  const ProgramError& e = *sim.program_error;
  if (e.stop.block >= sim.layouts.size()) return e.stop.message;
  return code_refusal(sim, e.stop.block, e.phase, e.stop.line, "stopped the run at t = " + format_compact(e.time),
                      e.stop.message, names)
      .message;
}

std::optional<double> last_sample_time(const ScopeTraces& traces) {
  std::optional<double> last;
  for (const auto& [block, series] : traces)
    for (const auto& [name, samples] : series)
      if (!samples.empty() && (!last || samples.back().time > *last)) last = samples.back().time;
  return last;
}

std::string step_time_text(std::uint64_t step, float dt) {
  const ShortestDigits d = shortest_digits(dt);
  if (!std::isfinite(dt) || d.negative) return format_positional(static_cast<double>(step) * static_cast<double>(dt));
  // step · digits · 10^exponent: the product of at most 64 bits and nine digits fits in 128.
  __extension__ typedef unsigned __int128 Product;
  Product product = 0;
  for (const char c : d.digits) product = product * 10 + static_cast<unsigned>(c - '0');
  product *= step;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(product % 10)));
    product /= 10;
  } while (product != 0);
  const int exponent = d.point - static_cast<int>(d.digits.size());
  if (exponent >= 0) return digits == "0" ? digits : digits + std::string(static_cast<std::size_t>(exponent), '0');
  const auto decimals = static_cast<std::size_t>(-exponent);
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, ".");
  return digits;
}

namespace {

// A time of a run as the user reads it: with the decimals of the step as typed (0.01 s
// gives two), or the fewest more that tell it within a quarter of their last digit (an
// RK4 stage at t + dt/2: 0.055 at 0.01 s).
std::string run_time_text(double t, float dt) {
  const ShortestDigits step = shortest_digits(dt);
  const int decimals = std::clamp(static_cast<int>(step.digits.size()) - step.point, 0, 9);
  for (int d = decimals; d < 9; ++d) {
    const std::string fixed = format_fixed(t, d);
    if (std::fabs(parse_f64(fixed).value_or(0.0) - t) < std::pow(10.0, -d) / 4) return fixed;
  }
  return format_compact(static_cast<float>(t));
}

// "{start} at t = {t} s; results up to {last sample} s", or "…; no results".
std::string ended_run_words(std::string_view start, double t, const Simulation& sim) {
  const std::optional<double> last = last_sample_time(sim.traces);
  return std::string(start) + " at t = " + run_time_text(t, sim.dt) + " s; " +
         (last ? "results up to " + run_time_text(*last, sim.dt) + " s" : std::string("no results"));
}

// The last sample of a series when it diverged: not finite, or past a positive threshold.
std::optional<TraceSample> diverged_sample(const TraceSeries& samples, double threshold) {
  if (samples.empty()) return std::nullopt;
  const TraceSample last = samples.back();
  if (std::isfinite(last.value) && !(threshold > 0 && std::fabs(last.value) > threshold)) return std::nullopt;
  return last;
}

}  // namespace

std::optional<std::string> stopped_run_words(const Simulation& sim) {
  if (!sim.program_error) return std::nullopt;
  return ended_run_words("Run stopped", sim.program_error->time, sim);
}

std::optional<std::string> diverged_run_words(const Simulation& sim) {
  for (const auto& [block, series] : sim.traces)
    for (const auto& [name, samples] : series)
      if (const std::optional<TraceSample> at = diverged_sample(samples, sim.divergence_threshold))
        return ended_run_words("Simulation diverged", at->time, sim);
  return std::nullopt;
}

std::optional<std::string> generation_refusal(const Simulation& sim, const FlatBlockNames* names) {
  if (std::optional<BlockCodeRefusal> refused = first_generation_refusal(sim, names)) return std::move(refused->message);
  return std::nullopt;
}

std::optional<BlockCodeRefusal> first_generation_refusal(const Simulation& sim, const FlatBlockNames* names) {
  // A program is generated only from code that simulates: what Simulate refuses, the
  // exports and Program refuse too.
  if (std::optional<BlockCodeRefusal> refused = first_certain_stop(sim, names)) return refused;
  for (std::size_t i = 0; i < sim.blocks.size(); ++i)
    if (std::optional<BlockCodeRefusal> refused = block_rust_refusal(sim, i, names)) return refused;
  return std::nullopt;
}

std::vector<BlockCodeRefusal> generation_refusals(const Simulation& sim, const FlatBlockNames* names) {
  std::vector<BlockCodeRefusal> found = certain_stops(sim, names);
  for (std::size_t i = 0; i < sim.blocks.size(); ++i) {
    const std::uint64_t id = sim.layouts[i].block_id;
    if (std::ranges::any_of(found, [&](const BlockCodeRefusal& r) { return r.block.block_id == id; })) continue;
    if (std::optional<BlockCodeRefusal> refused = block_rust_refusal(sim, i, names)) found.push_back(std::move(*refused));
  }
  return found;
}

namespace {

// ceil(duration / dt) in f32; NaN for a NaN quotient.
float step_quotient(float duration, float dt) { return std::ceil(duration / dt); }

}  // namespace

std::uint64_t run_steps(float duration, float dt) {
  const float n = step_quotient(duration, dt);
  if (!(n > 0)) return 1;
  return static_cast<std::uint64_t>(std::min(n, 0x1p63f)) + 1;  // saturated far beyond any run
}

namespace {

__extension__ typedef unsigned __int128 DigitProduct;  // exact products of decimal digits

// The shortest decimal digits of a float as an integer and a power of ten.
struct Decimal {
  DigitProduct digits = 0;
  int exponent = 0;
};
Decimal decimal_of(float value) {
  const ShortestDigits d = shortest_digits(value);
  Decimal out;
  for (char c : d.digits) out.digits = out.digits * 10 + static_cast<unsigned>(c - '0');
  out.exponent = d.point - static_cast<int>(d.digits.size());
  return out;
}

// 10^k, none beyond 10^38.
std::optional<DigitProduct> power_of_ten(int k) {
  if (k > 38) return std::nullopt;
  DigitProduct p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

}  // namespace

std::optional<std::uint64_t> typed_step_count(float duration, float dt) {
  if (!(duration >= 0) || !(dt > 0) || !std::isfinite(duration) || !std::isfinite(dt)) return std::nullopt;
  const Decimal d = decimal_of(duration), t = decimal_of(dt);
  if (d.digits == 0) return 0;
  // Nine digits at most on each side: a factor up to 10^29 keeps the products in 128 bits.
  constexpr DigitProduct k_room = static_cast<DigitProduct>(1) << 98;
  DigitProduct num = d.digits, den = t.digits;
  const int shift = d.exponent - t.exponent;
  const std::optional<DigitProduct> scale = power_of_ten(shift >= 0 ? shift : -shift);
  if (!scale || *scale > k_room) return shift >= 0 ? std::nullopt : std::optional<std::uint64_t>(1);
  (shift >= 0 ? num : den) *= *scale;
  const DigitProduct q = num / den + (num % den != 0 ? 1 : 0);
  if (q > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

std::optional<std::string> run_refusal(const SimulationSettings& s) {
  if (!std::isfinite(s.dt) || s.dt <= 0)
    return "Simulation aborted: invalid timestep " + format_positional(s.dt) + " s";
  if (!std::isfinite(s.duration) || s.duration < 0)
    return "Simulation aborted: invalid duration " + format_positional(s.duration) + " s";
  const std::optional<std::uint64_t> n = typed_step_count(s.duration, s.dt);
  if (n && *n <= k_max_run_steps) return std::nullopt;
  const std::string duration = format_positional(s.duration), dt = format_positional(s.dt);
  // Beyond 64 bits the count is only told roughly, from the same decimals.
  const std::string count =
      n ? std::to_string(*n) : format_positional(std::ceil(parse_f64(duration).value() / parse_f64(dt).value()));
  return "Simulation aborted: a duration of " + duration + " s at a timestep of " + dt + " s is " + count +
         " steps, more than the limit of " + std::to_string(k_max_run_steps);
}

namespace {

// Block `block_id` of the simulation as refusals name it ("Gain 'Gain' on Main (ID
// 00A1)"); by its id, and type when known, without the build's names.
std::string simulated_block_name(const Simulation& sim, std::uint64_t block_id) {
  for (std::size_t i = 0; i < sim.layouts.size() && i < sim.block_names.size(); ++i)
    if (sim.layouts[i].block_id == block_id) return sim.block_names[i];
  std::string name = "block " + format_object_id(ObjectId{block_id});
  for (const Block& b : sim.sheet.blocks)
    if (b.id.value == block_id && !b.block_type_id.empty()) return name + " (" + b.block_type_id + ")";
  return name;
}

// Where the series `series` ("y0", "y1", …) of block `block_id` comes from, named as
// refusals name blocks: a Scope records what drives its input ("the output of
// Integrator 'Ramp' on Main (ID 0002) into Scope 'Scope' on Main (ID 0003)"); another
// block is named itself, with "output '{name}' of " before it when it has several.
std::string series_source(const Simulation* sim, std::uint64_t block_id, const std::string& series) {
  if (!sim) return "block " + format_object_id(ObjectId{block_id});
  const auto layout = std::find_if(sim->layouts.begin(), sim->layouts.end(),
                                   [&](const BlockLayout& l) { return l.block_id == block_id; });
  const std::string block = simulated_block_name(*sim, block_id);
  if (layout == sim->layouts.end()) return block;
  const SimBlock& b = *sim->blocks[static_cast<std::size_t>(layout - sim->layouts.begin())];
  if (dynamic_cast<const ScopeSinkBlock*>(&b)) {
    for (const Block& flat : sim->sheet.blocks) {
      if (flat.id.value != block_id) continue;
      for (const auto& [input, source] : flat.input_sources)
        if (const SignalSource::Driven* driver = source.driver())
          return "the output " + (driver->port_name == "out" ? "" : "'" + driver->port_name + "' ") + "of " +
                 simulated_block_name(*sim, driver->block_id.value) + " into " + block;
    }
    return block;
  }
  if (b.num_outputs() <= 1) return block;
  std::string output = series;
  std::size_t k = 0;
  const char* end = series.data() + series.size();
  const bool numbered =
      series.size() > 1 && series[0] == 'y' && std::from_chars(series.data() + 1, end, k).ptr == end;
  const auto* generic = dynamic_cast<const GenericBlock*>(&b);
  if (generic && numbered && k < generic->output_names().size()) output = generic->output_names()[k];
  return "output '" + output + "' of " + block;
}

// The divergence message of a series whose last sample diverged; none otherwise.
std::optional<std::string> diverged(const Simulation* sim, std::uint64_t block_id, const std::string& name,
                                    const TraceSeries& samples, double threshold) {
  const std::optional<TraceSample> diverged = diverged_sample(samples, threshold);
  if (!diverged) return std::nullopt;
  const TraceSample last = *diverged;
  return "Simulation diverged at t=" + format_fixed(last.time, 4) + "s — " + series_source(sim, block_id, name) +
         " reached " + format_exponent(last.value, 3) + ", exceeding the divergence threshold (" +
         format_exponent(threshold, 3) +
         "). The model is likely unstable; run halted to protect plotting and to mirror f32 overflow on STM32.";
}

// A series that a probe appends to during a run.
struct ProbedSeries {
  std::uint64_t block_id;
  const std::string* name;
  const TraceSeries* samples;  // map nodes: stable while the loop only appends
};

// The probed series that exist, each once, in map order (block, then name).
std::vector<ProbedSeries> probed_series(Simulation& sim) {
  std::vector<ProbedSeries> probed;
  for (const ScopeProbe& p : sim.probes) {
    const auto block = sim.traces.find(p.block_id);
    if (block == sim.traces.end()) continue;
    const auto series = block->second.find(p.name);
    if (series != block->second.end()) probed.push_back({p.block_id, &series->first, &series->second});
  }
  std::sort(probed.begin(), probed.end(), [](const ProbedSeries& a, const ProbedSeries& b) {
    return a.block_id != b.block_id ? a.block_id < b.block_id : *a.name < *b.name;
  });
  probed.erase(std::unique(probed.begin(), probed.end(),
                           [](const ProbedSeries& a, const ProbedSeries& b) { return a.samples == b.samples; }),
               probed.end());
  return probed;
}

// The divergence check after step k of the loop, in time proportional to the probes.
// Only the probed series get new samples during a run; every other series keeps its
// last sample. So the check after the first step scans the whole map, and later ones
// scan only the probed series, in map order, which finds the same first diverging sample.
std::optional<std::string> divergence_after(const Simulation& sim, std::uint64_t k,
                                            const std::vector<ProbedSeries>& probed) {
  if (k == 0) return divergence_message(sim.traces, sim.divergence_threshold, &sim);
  for (const ProbedSeries& s : probed)
    if (auto message = diverged(&sim, s.block_id, *s.name, *s.samples, sim.divergence_threshold)) return message;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> divergence_message(const ScopeTraces& traces, double threshold, const Simulation* sim) {
  for (const auto& [block, series] : traces)
    for (const auto& [name, samples] : series)
      if (auto message = diverged(sim, block, name, samples, threshold)) return message;
  return std::nullopt;
}

void start_run(Simulation& sim) {
  sim.initialize();
  std::fill(sim.areas.commit_float.begin(), sim.areas.commit_float.end(), Value::float_value(0.0f));
  std::fill(sim.areas.commit_logic.begin(), sim.areas.commit_logic.end(), 0);
  std::fill(sim.areas.commit_integer.begin(), sim.areas.commit_integer.end(), 0);
}

namespace {

// Removes from every probed series the samples the probes took after the run's stop.
void drop_samples_after_stop(Simulation& sim) {
  const std::uint64_t after = sim.samplings() - sim.program_error->samplings;
  if (after == 0) return;
  std::vector<const TraceSeries*> done;
  for (const ScopeProbe& p : sim.probes) {
    const auto block = sim.traces.find(p.block_id);
    if (block == sim.traces.end()) continue;
    const auto series = block->second.find(p.name);
    if (series == block->second.end()) continue;
    if (std::find(done.begin(), done.end(), &series->second) != done.end()) continue;  // probed twice
    done.push_back(&series->second);
    TraceSeries& samples = series->second;
    samples.truncate(samples.size() - std::min<std::uint64_t>(after, samples.size()));
  }
}

}  // namespace

RunResult run_simulation(Simulation& sim, std::uint64_t steps, std::optional<double> snapshot_interval,
                         RunControl* control) {
  RunResult result;
  start_run(sim);
  if (sim.program_error) {
    result.stopped = true;
    return result;
  }
  double last_snapshot = snapshot_interval ? -*snapshot_interval : 0.0;
  std::vector<ProbedSeries> probed;
  for (std::uint64_t k = 0; k < steps; ++k) {
    if (snapshot_interval) {
      const double at = static_cast<double>(sim.step_count) * static_cast<double>(sim.dt);
      if (at - last_snapshot >= *snapshot_interval && result.snapshots.size() < k_max_snapshots) {
        result.snapshots.push_back(sim.snapshot());
        last_snapshot = at;
      }
    }
    if (control && control->cancel.load(std::memory_order_relaxed)) {
      result.cancelled = true;
      break;
    }
    sim.step();
    if (k == 0) {
      // Room for the whole run, so that no series is held twice while its vector grows.
      probed = probed_series(sim);
      sim.reserve_samples(steps - 1);
    }
    if (control) {
      control->steps_done.store(k + 1, std::memory_order_relaxed);
      if (control->after_step) control->after_step(k + 1);
    }
    if (sim.program_error) {
      drop_samples_after_stop(sim);
      result.stopped = true;
      break;
    }
    result.divergence = divergence_after(sim, k, probed);
    if (result.divergence) break;
  }
  return result;
}

}  // namespace qv
