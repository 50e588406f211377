// Random diagrams of the compiled-in catalogue against the programs exported from them.
// Each model is run as Simulate runs it, exported in both styles for every integration
// method, built by rustc -O -D warnings and run: every row the program prints is the
// run's, to the printed digit. A model holds random blocks of the signal, dynamic,
// logic, bitwise and Q31 groups wired at random (with loops through the blocks that
// hold state), a block with code of its own, Powers at the exponents an optimiser
// rewrites, maths functions of constants, a subsystem, a state machine with a
// guarded transition and a timeout (at times inside a subsystem of its own) and a mode
// selector driven by the machine's state, on sheets named as awkwardly as users name
// them.
//
// QV_RANDOM_MODELS=N runs N models (default 6); QV_RANDOM_SEED=S starts elsewhere.
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "base/number_format.h"
#include "model/column_names.h"
#include "codegen/desktop_harness.h"
#include "codegen/drawn_project.h"
#include "codegen/program_fixtures.h"
#include "lang/rustc_runner.h"
#include "model/parameter_conflicts.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "simulation/model_preparation.h"
#include "simulation/simulation_run.h"
#include "support/shipped_catalogue.h"

namespace qv::test {
namespace {

struct PortSpec {
  std::string name;
  SignalType type;
};

struct TypeSpec {
  std::string name;
  std::vector<PortSpec> inputs, outputs;
  bool feedthrough = true;
  int weight = 1;
};

SignalType wired_type(SignalType t) { return t == SignalType::Any ? SignalType::Float : t; }

// The catalogue types a random model draws from: those of the signal groups, each with
// ports of their own type. Blocks that keep time or hold Q31 state come more often.
const std::vector<TypeSpec>& usable_types() {
  static const std::vector<TypeSpec> types = [] {
    const std::set<std::string> groups{"Algebraic", "Bitwise", "Dynamic", "Logic", "Math", "Q1.31", "Source"};
    const std::set<std::string> often{"IntegratorSaturated", "IntegratorWrap", "DelayQ31", "UnitDelay",
                                      "Integrator",          "Debounce",       "OneShotPulse", "PickUpDropOutDelay",
                                      "ClockGen",            "IntervalTimer",  "StepSource", "SquareSource",
                                      "LogicStep",           "LogicPulse",     "SineSource"};
    std::vector<TypeSpec> out;
    for (const BlockType& type : shipped_catalogue().block_types) {
      if (type.hidden || !groups.contains(type.category)) continue;
      TypeSpec spec{type.name, {}, {}, type.has_direct_feedthrough, often.contains(type.name) ? 4 : 1};
      for (const PrimitiveKind& p : type.primitives) {
        if (const auto* in = std::get_if<InputPrimitive>(&p)) spec.inputs.push_back({in->name, wired_type(in->signal_type)});
        if (const auto* o = std::get_if<OutputPrimitive>(&p)) spec.outputs.push_back({o->name, wired_type(o->signal_type)});
      }
      if (!spec.outputs.empty()) out.push_back(std::move(spec));
    }
    return out;
  }();
  return types;
}

// Builds one random project: blocks placed apart on each sheet, every connection made by
// data labels at the ports, a labelled Scope on many of the signals.
class RandomModel {
 public:
  RandomModel(std::uint32_t seed, std::string_view solver) : rng_(seed) {
    project_.main_sheet().blocks.clear();
    const float dt = pick({0.01f, 0.005f, 0.02f});
    add(main(), "ProjectSettings",
        {{"solver", text(std::string(solver))},
         {"timestep", ParameterValue::float_value(dt)},
         {"duration", ParameterValue::float_value(pick({0.5f, 1.0f, 0.37f}))}});
  }

  Project build() {
    // Each model holds the blocks whose rules the generated code must match, then more
    // at random.
    for (const char* type : {"IntegratorSaturated", "IntegratorWrap", "DelayQ31", "UnitDelay", "Integrator",
                             "StepSource", "SquareSource", "ClockGen", "Debounce", "OneShotPulse"})
      add_block(spec_of(type));
    const int blocks = uniform(6, 14);
    for (int k = 0; k < blocks; ++k) add_random_block();
    add_code_block();
    for (int k = uniform(1, 3); k > 0; --k) add_power();
    for (int k = uniform(1, 3); k > 0; --k) add_maths_of_a_constant();
    add_subsystem();
    add_mode_selector(add_state_machine());
    for (const PendingInput& in : pending_) connect(in.sheet, in.block, in.input, any_signal(in.type));
    pending_.clear();
    // A Scope on every signal of the main sheet.
    int scope = 0;
    for (const auto& [type, names] : signals_)
      for (const std::string& name : names) {
        Block& s = add(main(), "Scope", {{"label", text("c" + std::to_string(scope++))}});
        connect(main(), s.id, "in", name);
      }
    return std::move(project_);
  }

 private:
  struct PendingInput {
    SheetId sheet;
    ObjectId block;
    std::string input;
    SignalType type;
  };

  SheetId main() const { return project_.main_sheet_id; }

  // Flattening copies a sheet's blocks around the block that names it: such blocks
  // stand far below the others and from each other.
  Vec2 far_spot() { return {100, 3000.0f * static_cast<float>(++far_)}; }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  template <class T>
  T pick(std::initializer_list<T> options) {
    return *(options.begin() + uniform(0, static_cast<int>(options.size()) - 1));
  }

  // A block of `type` with its defaults jittered, then `parameters`, on the next free
  // spot of its sheet (or at `at`).
  Block& add(SheetId on, std::string_view type, ParameterMap parameters = {}, std::optional<Vec2> at = {}) {
    const std::optional<std::size_t> index = shipped_catalogue().find_block_type(type);
    EXPECT_TRUE(index) << type;
    Vec2& next = next_spot_.try_emplace(on.value, Vec2{30, 30}).first->second;
    const Vec2 spot = at.value_or(next);
    Block b = Block::new_block(project_.next_object_id(), shipped_catalogue().block_types, index.value_or(0), spot.x,
                               spot.y);
    if (!at) {
      next.x += 60;
      if (next.x > 400) next = {30, next.y + 40};
    }
    // Jittered values that contradict each other (a period below its on time) are drawn
    // again: validation refuses them, as it should.
    const BlockType& block_type = shipped_catalogue().block_types[index.value_or(0)];
    do {
      for (const Parameter& p : block_type.parameters) jitter(b, p);
    } while (!parameter_conflicts(b, block_type).empty());
    for (auto& [name, value] : parameters) b.parameter_values.insert_or_assign(name, std::move(value));
    return project_.sheet(on).blocks.emplace_back(std::move(b));
  }

  void jitter(Block& b, const Parameter& p) {
    const ParameterValue& d = p.default_value;
    if (d.is_float()) {
      const float v = d.as_float();
      const float jittered = v != 0 ? v * real(0.5f, 2.0f) : uniform(0, 1) ? real(-1, 1) : 0.0f;
      b.parameter_values.insert_or_assign(p.name, ParameterValue::float_value(jittered));
    } else if (d.is_bool() && p.name != "enabled") {
      b.parameter_values.insert_or_assign(p.name, ParameterValue::bool_value(uniform(0, 1) == 1));
    } else if (d.is_q31()) {
      const std::int32_t raw = uniform(0, 1) ? uniform(-0x10000000, 0x10000000) : uniform(-200, 200);
      b.parameter_values.insert_or_assign(p.name, ParameterValue::q31_value(raw));
    } else if (d.is_int() && b.block_type_id == "ConstantInteger") {
      b.parameter_values.insert_or_assign(p.name, ParameterValue::int_value(uniform(-100, 100)));
    }
  }

  Vec2 port(const Sheet& sheet, ObjectId id, PortKind kind, std::string_view name) {
    for (const Block& block : sheet.blocks)
      if (block.id == id) {
        const std::optional<Vec2> at = find_named_port(block, shipped_catalogue(), kind, name);
        EXPECT_TRUE(at) << block.block_type_id << " has no port " << name;
        return at.value_or(Vec2{});
      }
    ADD_FAILURE() << "no block " << id.value;
    return {};
  }

  void label(SheetId on, std::string name, Vec2 at) {
    DataLabel l;
    l.id = project_.next_object_id();
    l.name = std::move(name);
    l.pos_mm = at;
    project_.sheet(on).data_labels.push_back(std::move(l));
  }

  void connect(SheetId on, ObjectId block, std::string_view input, const std::string& signal) {
    label(on, signal, port(project_.sheet(on), block, PortKind::Input, input));
  }

  // A new signal named by its type, driven by output `output` of `block`.
  std::string drive(SheetId on, ObjectId block, const PortSpec& output) {
    const char* prefix = output.type == SignalType::Logic   ? "l"
                         : output.type == SignalType::Q31     ? "q"
                         : output.type == SignalType::Integer ? "i"
                                                              : "f";
    std::string name = prefix + std::to_string(signal_count_++);
    label(on, name, port(project_.sheet(on), block, PortKind::Output, output.name));
    if (on == main()) signals_[output.type].push_back(name);
    return name;
  }

  // A signal of `type` driven so far, after a source of that type when there is none.
  std::string existing_signal(SignalType type) {
    std::vector<std::string>& names = signals_[type];
    if (names.empty()) {
      const char* source = type == SignalType::Logic   ? "ClockGen"
                           : type == SignalType::Q31     ? "ConstantQ31"
                           : type == SignalType::Integer ? "ConstantInteger"
                                                         : "SineSource";
      drive(main(), add(main(), source).id, spec_of(source).outputs.front());
    }
    return names[static_cast<std::size_t>(uniform(0, static_cast<int>(names.size()) - 1))];
  }
  std::string any_signal(SignalType type) { return existing_signal(type); }

  static const TypeSpec& spec_of(std::string_view type) {
    const auto found = std::find_if(usable_types().begin(), usable_types().end(),
                                    [&](const TypeSpec& t) { return t.name == type; });
    EXPECT_NE(found, usable_types().end()) << type;
    return *found;
  }

  void add_random_block() {
    int total = 0;
    for (const TypeSpec& t : usable_types()) total += t.weight;
    int at = uniform(0, total - 1);
    for (const TypeSpec& t : usable_types())
      if ((at -= t.weight) < 0) return add_block(t);
  }

  void add_block(const TypeSpec& type) {
    const TypeSpec* spec = &type;
    // Inputs of a block without direct feedthrough are wired last, from any signal: loops.
    std::vector<std::pair<std::string, std::string>> inputs;
    if (spec->feedthrough)
      for (const PortSpec& in : spec->inputs) inputs.emplace_back(in.name, existing_signal(in.type));
    const ObjectId id = add(main(), spec->name).id;
    for (const auto& [input, signal] : inputs) connect(main(), id, input, signal);
    if (!spec->feedthrough)
      for (const PortSpec& in : spec->inputs) pending_.push_back({main(), id, in.name, in.type});
    for (const PortSpec& out : spec->outputs) drive(main(), id, out);
  }

  // A Gain whose behaviour is block code of its own.
  void add_code_block() {
    const std::string in = existing_signal(SignalType::Float);
    const std::pair<const char*, const char*> codes[] = {
        {"_compiled_eval", "out = in * in - 0.5 * sin(in);"},
        {"_compiled_eval", "out = if in > 0.0 { sqrt(in) } else { -in * 0.25 };"},
        {"_compiled_update", "x = 0.75 * x + 0.25 * in; out = x;"},
    };
    const auto& [section, code] = codes[uniform(0, 2)];
    ParameterMap parameters{{section, text(code)}};
    if (std::string_view(section) == "_compiled_update") {
      parameters.insert_or_assign("_compiled_init", text("x = 0.0; out = 0.0;"));
      parameters.insert_or_assign("_compiled_eval", text("out = x;"));
    }
    Block& b = add(main(), "Gain", std::move(parameters));
    b.display_name = pick({"Code", "type", "1st stage"});
    const ObjectId id = b.id;
    connect(main(), id, "in", in);
    drive(main(), id, {"out", SignalType::Float});
  }

  // A Power at an exponent an optimiser turns into arithmetic, or at one it does not.
  void add_power() {
    const std::string in = existing_signal(SignalType::Float);
    const float exponent = pick({2.0f, -1.0f, 0.5f, 0.0f, 1.0f, 3.0f, -2.0f});
    const ObjectId id = add(main(), "Power", {{"exponent", ParameterValue::float_value(exponent)}}).id;
    connect(main(), id, "in", in);
    drive(main(), id, {"out", SignalType::Float});
  }

  // A maths block fed by a Constant, whose value the compiler of the program knows; or
  // block code calling a maths function of a constant.
  void add_maths_of_a_constant() {
    const float value = real(-4.0f, 4.0f);
    if (uniform(0, 3) == 0) {
      const std::string code = "out = " + std::string(pick({"sin", "cos", "sqrt", "abs", "floor"})) + "(" +
                               format_debug(value) + ") + pow(" + format_debug(std::fabs(value)) + ", " +
                               pick({"2.0", "0.5", "-1.0", "3.0", "1.3"}) + ") + 0.0 * in;";
      const ObjectId id = add(main(), "Gain", {{"_compiled_eval", text(code)}}).id;
      connect(main(), id, "in", existing_signal(SignalType::Float));
      drive(main(), id, {"out", SignalType::Float});
      return;
    }
    const ObjectId constant = add(main(), "Constant", {{"value", ParameterValue::float_value(value)}}).id;
    const std::string signal = drive(main(), constant, {"out", SignalType::Float});
    const char* type = pick({"Sin", "Cos", "Sqrt", "Abs", "Floor", "Power"});
    ParameterMap parameters;
    if (std::string_view(type) == "Power")
      parameters.insert_or_assign("exponent", ParameterValue::float_value(pick({2.0f, -1.0f, 0.5f, 3.0f, 1.7f})));
    const ObjectId id = add(main(), type, std::move(parameters)).id;
    connect(main(), id, spec_of(type).inputs.front().name, signal);
    drive(main(), id, {"out", SignalType::Float});
  }

  // A subsystem: u → Gain → (UnitDelay | FirstOrderLowPass) → y, named awkwardly.
  void add_subsystem() {
    const std::string name = pick({"Inner Loop", "type", "2nd Order", "Self"});
    Sheet sheet = Sheet::new_subsystem(name);
    const SheetId s = project_.add_sheet(std::move(sheet));
    const ObjectId u = add(s, "InputPort", {{"port_name", text("u")}, {"signal_type", text("Float")}}).id;
    const ObjectId gain = add(s, "Gain").id;
    const ObjectId dynamic = add(s, pick({"UnitDelay", "FirstOrderLowPass", "Integrator"})).id;
    const ObjectId y = add(s, "OutputPort", {{"port_name", text("y")}, {"signal_type", text("Float")}}).id;
    const std::string a = drive(s, u, {"out", SignalType::Float});
    connect(s, gain, "in", a);
    const std::string b = drive(s, gain, {"out", SignalType::Float});
    connect(s, dynamic, "in", b);
    const std::string c = drive(s, dynamic, {"out", SignalType::Float});
    connect(s, y, "in", c);
    const ObjectId block = add(main(), "Subsystem", {{"definition_sheet", text(name)}}, far_spot()).id;
    sync_all_ports(project_, shipped_catalogue(), {255, 0, 0, 255});
    connect(main(), block, "u", existing_signal(SignalType::Float));
    drive(main(), block, {"y", SignalType::Float});
  }

  // Idle (0) → [go, held for a pickup time] → Run (1) → [timeout] → Idle; the machine's
  // state is a signal of the main sheet, which it returns.
  std::string add_state_machine() {
    const std::string name = pick({"Mode Logic", "chart", "State"});
    const SheetId d = project_.add_sheet(Sheet::new_state_diagram(name));
    const ObjectId start = add(d, "Start").id;
    const ObjectId idle = add(d, "State", {{"state_id", ParameterValue::int_value(0)},
                                            {"state_name", text("Idle")},
                                            {"inputs_left", ParameterValue::int_value(2)}})
                              .id;
    const ObjectId run = add(d, "State", {{"state_id", ParameterValue::int_value(1)},
                                           {"state_name", text("Run")},
                                           {"timeout_enabled", ParameterValue::bool_value(true)},
                                           {"timeout_duration", ParameterValue::float_value(real(0.03f, 0.2f))}})
                             .id;
    const ObjectId go = add(d, "Transition", {{"conditions", text(R"([{"type": "Logic", "signal": "go"}])")},
                                              {"pickup_time", ParameterValue::float_value(pick({0.0f, 0.05f}))}})
                            .id;
    const ObjectId back = add(d, "Transition", {{"conditions", text("[]")}}).id;
    // The transition's condition reads the import of the same name.
    add(d, "InputPort", {{"port_name", text("go")}, {"signal_type", text("Logic")}});
    // On the main sheet, or inside a subsystem of its own that passes go in and the
    // state out.
    const bool nested = uniform(0, 1) == 1;
    const std::string holder_name = pick({"Supervisor", "impl", "3rd Level"});
    const SheetId on = nested ? project_.add_sheet(Sheet::new_subsystem(holder_name)) : main();
    const ObjectId machine = add(on, "StateMachine", {{"definition_sheet", text(name)}}, far_spot()).id;
    sync_all_ports(project_, shipped_catalogue(), {255, 0, 0, 255});

    const auto wire = [&](ObjectId from, const char* output, ObjectId to, const char* input_name) {
      const std::string net = "m" + std::to_string(signal_count_++);
      label(d, net, port(project_.sheet(d), from, PortKind::Output, output));
      label(d, net, port(project_.sheet(d), to, PortKind::Input, input_name));
    };
    wire(start, "out", idle, "enter");
    wire(idle, "active", go, "in");
    wire(go, "out", run, "enter");
    wire(run, "timeout", back, "in");
    wire(back, "out", idle, "enter_l1");
    sync_all_ports(project_, shipped_catalogue(), {255, 0, 0, 255});
    if (!nested) {
      connect(main(), machine, "go", existing_signal(SignalType::Logic));
      return drive(main(), machine, {"state", SignalType::Integer});
    }
    const ObjectId go_in = add(on, "InputPort", {{"port_name", text("go")}, {"signal_type", text("Logic")}}).id;
    const ObjectId state_out =
        add(on, "OutputPort", {{"port_name", text("state")}, {"signal_type", text("Integer")}}).id;
    connect(on, machine, "go", drive(on, go_in, {"out", SignalType::Logic}));
    connect(on, state_out, "in", drive(on, machine, {"state", SignalType::Integer}));
    const ObjectId holder = add(main(), "Subsystem", {{"definition_sheet", text(holder_name)}}, far_spot()).id;
    sync_all_ports(project_, shipped_catalogue(), {255, 0, 0, 255});
    connect(main(), holder, "go", existing_signal(SignalType::Logic));
    return drive(main(), holder, {"state", SignalType::Integer});
  }

  // A mode selector over two modes, chosen by `select`: u → Gain → y in one, u → a
  // block with state → y in the other.
  void add_mode_selector(const std::string& select) {
    const std::string first = pick({"Mode A", "fn", "Normal"}), second = pick({"Mode B", "2nd Mode", "Fault"});
    for (const std::string& name : {first, second}) {
      const SheetId s = project_.add_sheet(Sheet::new_subsystem(name));
      const ObjectId u = add(s, "InputPort", {{"port_name", text("u")}, {"signal_type", text("Float")}}).id;
      const ObjectId inner = add(s, name == first ? "Gain" : pick({"UnitDelay", "Integrator"})).id;
      const ObjectId y = add(s, "OutputPort", {{"port_name", text("y")}, {"signal_type", text("Float")}}).id;
      connect(s, inner, "in", drive(s, u, {"out", SignalType::Float}));
      connect(s, y, "in", drive(s, inner, {"out", SignalType::Float}));
    }
    const ObjectId selector =
        add(main(), "ModeSelector", {{"subsystem_sheets", text(first + ", " + second)}, {"mode_indices", text("")}},
            far_spot())
            .id;
    sync_all_ports(project_, shipped_catalogue(), {255, 0, 0, 255});
    connect(main(), selector, "select", select);
    connect(main(), selector, "u", existing_signal(SignalType::Float));
    drive(main(), selector, {"y", SignalType::Float});
  }

  std::mt19937 rng_;
  Project project_;
  std::map<std::uint64_t, Vec2> next_spot_;
  std::map<SignalType, std::vector<std::string>> signals_;
  std::vector<PendingInput> pending_;
  int signal_count_ = 0;
  int far_ = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row);
  for (std::string piece; std::getline(in, piece, ',');) cells.push_back(piece);
  return cells;
}

TEST(RandomPrograms, PrintTheRowsOfTheSimulation) {
  const std::optional<fs::path> rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the desktop programs cannot be built on this machine";
  const std::uint32_t models = environment_number("QV_RANDOM_MODELS", 6);
  const std::uint32_t seed = environment_number("QV_RANDOM_SEED", 1);

  std::vector<std::string> names, programs;
  std::vector<std::vector<std::string>> expected;
  for (std::uint32_t m = 0; m < models; ++m)
    for (const char* solver : {"Euler", "RK4", "Tustin"}) {
      Project project = RandomModel(seed + m, solver).build();
      const std::string what = "model " + std::to_string(seed + m) + " (" + solver + ")";
      Result<PreparedModel, PreparationFailure> prepared = prepare_model(project, shipped_catalogue());
      ASSERT_TRUE(prepared.ok()) << what << ": " << (prepared.ok() ? "" : prepared.error());
      const std::vector<std::string> rows = expected_rows(prepared->simulation, prepared->settings.duration);
      ASSERT_GE(rows.size(), 2u) << what;  // a model that diverges at once has one row
      for (const char* style : {"Compact", "Auditable"}) {
        ExportSettings settings = read_export_settings(prepared->flat.sheet.blocks, shipped_catalogue());
        settings.codegen_style = style;
        const Result<std::string> program = desktop_program(prepared->flat, shipped_catalogue(), settings, std::nullopt);
        ASSERT_TRUE(program.ok()) << what << ": " << program.error();
        names.push_back(what + ", " + style);
        programs.push_back(*program);
        expected.push_back(rows);
      }
    }

  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc, programs, {"-O"});
  std::size_t clean = 0, cells = 0, differing = 0;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    ASSERT_TRUE(outputs[k].ok()) << names[k] << ": " << outputs[k].error();
    std::vector<std::string> lines = lines_of(*outputs[k]);
    ASSERT_GE(lines.size(), 3u) << names[k];
    lines.erase(lines.begin(), lines.begin() + 3);  // the banner
    // A run that diverges stops where the simulation stops.
    ASSERT_GE(lines.size(), expected[k].size()) << names[k];
    std::size_t differing_here = 0;
    for (std::size_t r = 0; r < expected[k].size(); ++r) {
      const std::vector<std::string> printed = cells_of(lines[r]), simulated = cells_of(expected[k][r]);
      ASSERT_EQ(printed.size(), simulated.size()) << names[k] << ", row " << r;
      for (std::size_t c = 0; c < printed.size(); ++c) differing_here += printed[c] != simulated[c];
      cells += printed.size();
      if (lines[r] != expected[k][r] && differing_here <= 3) ADD_FAILURE() << names[k] << ", row " << r << ":\n  "
                                                                            << lines[r] << "\n  " << expected[k][r];
    }
    differing += differing_here;
    clean += differing_here == 0;
  }
  EXPECT_EQ(differing, 0u);
  std::cout << clean << " of " << outputs.size() << " programs of " << models << " random models print every row; "
            << differing << " of " << cells << " cells differ\n";
}

}  // namespace
}  // namespace qv::test
