/*
 * Turns one block and its catalogue type into the object that the simulation runs.
 * create_sim_block first sets aside two types that get no object, then asks native_block for a
 * dedicated class, and otherwise lets generic_block build a GenericBlock from code text. The
 * result has three outcomes: a block, a null pointer (success, but nothing to run) or a failure,
 * and callers must tell them apart. Where a type matches several rules, the order of the tests
 * decides. Disagreements with the catalogue are printed as warnings and do not stop the
 * construction.
 */
#include "simulation/block_factory.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "simulation/bus_blocks.h"
#include "simulation/generic_block.h"
#include "simulation/register_blocks.h"
#include "simulation/scope_blocks.h"
#include "simulation/transition_code.h"

namespace qv {
namespace {

void warn(const std::string& text) { std::cout << "WARNING: " << text << "\n" << std::flush; }

std::string_view role_text(BlockRole role) { return role == BlockRole::Sink ? "Sink" : "Normal"; }
std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// ---- Native blocks ---------------------------------------------------------------------------

std::uint32_t register_address(const Block& block, const std::string& parameter) {
  const ParameterValue* p = find_parameter(block.parameter_values, parameter);
  // The cast keeps the bit pattern, so an address in the upper half that is stored as a negative
  // int comes out right: -1 becomes 0xFFFFFFFF. A missing parameter or text that does not parse
  // gives address 0 without a warning.
  if (p && p->is_int()) return static_cast<std::uint32_t>(p->as_int());
  if (p && p->is_string()) return parse_int_literal(p->as_string()).value_or(0);
  return 0;
}

std::uint32_t register_width(const Block& block) {
  const ParameterValue* p = find_parameter(block.parameter_values, "access_width");
  // Just these three widths are accepted; any other number, or a width given as text, falls back
  // to 32 bits.
  if (p && p->is_int() && (p->as_int() == 8 || p->as_int() == 16 || p->as_int() == 32))
    return static_cast<std::uint32_t>(p->as_int());
  return 32;
}

std::uint32_t literal_or(const Block& block, std::string_view parameter, std::uint32_t otherwise) {
  const std::optional<std::string> text = parameter_as_text(block.parameter_values, parameter);
  // A missing parameter and text that is no integer literal both end in `otherwise`, so the caller
  // cannot tell the two apart.
  return text ? parse_int_literal(*text).value_or(otherwise) : otherwise;
}

RmwOperation rmw_operation(const Block& block, const std::string& parameter) {
  // Words are matched in all upper or all lower case. A missing parameter and any other text end
  // in And, the last return.
  const std::string text = parameter_as_text(block.parameter_values, parameter).value_or("");
  if (text == "CLEAR" || text == "clear") return RmwOperation::Clear;
  if (text == "XOR" || text == "xor") return RmwOperation::Xor;
  if (text == "SET" || text == "set") return RmwOperation::Set;
  if (text == "OR" || text == "or") return RmwOperation::Or;
  return RmwOperation::And;
}

bool has_input_named(const std::vector<PrimitiveKind>& symbol, std::string_view name) {
  for (const PrimitiveKind& p : symbol)
    if (const auto* in = std::get_if<InputPrimitive>(&p); in && in->name == name) return true;
  return false;
}

std::unique_ptr<SimBlock> register_block(const Block& block, const BlockType& type) {
  // Dereferences volatile_address_param unchecked: the caller must have tested it, as native_block
  // does.
  const RegisterAccess access{register_address(block, *type.volatile_address_param), register_width(block)};
  // The most specific description wins: a poll mask comes before a read-modify-write operation,
  // and that before the plain write or read. Defaults for a poll are a mask of all 32 bits, an
  // expected value of 1 and a timeout of 0 cycles.
  if (type.poll_mask_param) {
    return std::make_unique<RegisterPollBitBlock>(
        RegisterPoll{access, literal_or(block, *type.poll_mask_param, 0xFFFFFFFFu), literal_or(block, "expected", 1),
                     parameter_as_u32(block.parameter_values, "timeout_cycles").value_or(0)});
  }
  if (type.rmw_operation_param)
    return std::make_unique<RegisterRMWBlock>(access, rmw_operation(block, *type.rmw_operation_param));
  // The direction is told from the catalogue symbol alone: an input port named "value" makes a
  // write, its absence a read. Renaming that port in the catalogue would turn the block into a
  // read.
  if (has_input_named(type.primitives, "value")) return std::make_unique<RegisterWriteBlock>(access);
  return std::make_unique<RegisterReadBlock>(access);
}

// Rules 2 to 7; null when none applies (a direction text it does not know included).
std::unique_ptr<SimBlock> native_block(const Block& block, const BlockType& type) {
  const ParameterMap& p = block.parameter_values;
  if (type.name == "DigitalScope") return std::make_unique<DigitalScopeBlock>();
  if (type.name == "Scope") return std::make_unique<ScopeBlock>();
  // From here on the choice rests on the type's properties instead of its name. A type with an
  // address parameter ends here, since register_block returns a block in every case.
  if (type.volatile_address_param) return register_block(block, type);
  if (type.spi_transfer_block.value_or(false))
    return std::make_unique<SPITransferBlock>(read_spi_transfer_settings(p));
  // An unknown direction text is not a failure: after the warning, control falls through to the
  // tests below and, if none of them matches, to the null return. The QSPI and flash tests work
  // the same way.
  if (const auto& i2c = type.i2c_reg_block) {
    if (*i2c == "read") return std::make_unique<I2CReadRegisterBlock>(read_i2c_register_settings(p));
    if (*i2c == "write") return std::make_unique<I2CWriteRegisterBlock>(read_i2c_register_settings(p));
    warn("i2c_reg_block has unknown value " + *i2c + "; expected \"read\" or \"write\".");
  }
  if (const auto& qspi = type.qspi_flash_block) {
    if (*qspi == "read") return std::make_unique<QSPIFlashReadBlock>(read_qspi_flash_settings(p, true));
    if (*qspi == "write") return std::make_unique<QSPIFlashWriteBlock>(read_qspi_flash_settings(p, false));
    warn("qspi_flash_block has unknown value " + *qspi + "; expected \"read\" or \"write\".");
  }
  if (const auto& flash = type.flash_block) {
    if (*flash == "read") return std::make_unique<FlashReadBlock>(read_flash_transfer_settings(p));
    if (*flash == "program") return std::make_unique<FlashProgramBlock>(read_flash_transfer_settings(p));
    if (*flash == "erase") return std::make_unique<FlashEraseBlock>(read_flash_transfer_settings(p));
    warn("flash_block has unknown value " + *flash + "; expected \"read\", \"program\", or \"erase\".");
  }
  // Null sends create_sim_block on to generic_block, so a type with an unknown direction text is
  // then built from its code text.
  return nullptr;
}

void check_against_catalogue(const SimBlock& b, const BlockType& type) {
  // The catalogue and the class state the same two facts separately. A difference is only printed;
  // the block is used as it is and keeps its own answers.
  if (b.has_direct_feedthrough() != type.has_direct_feedthrough)
    warn("Block '" + type.name + "' definition has has_direct_feedthrough=" +
         std::string(bool_text(type.has_direct_feedthrough)) + ", but implementation returns " +
         std::string(bool_text(b.has_direct_feedthrough())) + ". They should be equal!");
  if (b.role() != type.role)
    warn("Block '" + type.name + "' definition has role=" + std::string(role_text(type.role)) +
         ", but implementation returns " + std::string(role_text(b.role())) + ". They should be equal!");
}

// ---- Generic blocks --------------------------------------------------------------------------

struct PortLists {
  // Names and types are parallel lists: entry k of one belongs to entry k of the other, so they
  // must grow together, as ports_of does.
  std::vector<std::string> input_names, output_names;
  std::vector<SignalType> input_types, output_types;
};

PortLists ports_of(const std::vector<PrimitiveKind>& symbol) {
  PortLists ports;
  // Ports are numbered by their order in the symbol, inputs and outputs each on their own count.
  // Primitives that are neither are passed over.
  for (const PrimitiveKind& p : symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) {
      ports.input_names.push_back(in->name);
      ports.input_types.push_back(in->signal_type);
    } else if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
      ports.output_names.push_back(out->name);
      ports.output_types.push_back(out->signal_type);
    }
  }
  return ports;
}

Result<std::unique_ptr<SimBlock>> boxed(Result<GenericBlock> built) {
  // A failure passes through unchanged; a built block is moved to the heap, so that every path
  // hands back the same pointer type.
  if (!built) return built.failure();
  return std::unique_ptr<SimBlock>(std::make_unique<GenericBlock>(std::move(built).value()));
}

// "Q1_31" is how generated blocks write the Q1.31 type.
SignalType multi_switch_output_type(const Block& block) {
  // A missing parameter or an unknown type name gives Float.
  const std::string text = block.parameter_text("output_signal_type").value_or("");
  if (text == "Integer") return SignalType::Integer;
  if (text == "Logic") return SignalType::Logic;
  if (text == "Q1_31" || text == "Q1.31") return SignalType::Q31;
  if (text == "Any") return SignalType::Any;
  return SignalType::Float;
}

// out = if select == 0 { in_0 } else if … else { in_{n−1} }; at least one input.
Result<GenericBlock> multi_switch_block(const Block& block, GenericBlock::Uncompiled* uncompiled) {
  const ParameterValue* count = block.parameter("num_inputs");
  // A count below 1 is raised to 1 before the conversion, since a negative int would become a huge
  // size_t. Without an integer count there are two inputs.
  const std::size_t n = count && count->is_int() ? static_cast<std::size_t>(std::max(count->as_int(), 1)) : 2;
  std::vector<std::string> inputs;
  for (std::size_t k = 0; k < n; ++k) inputs.push_back("in_" + std::to_string(k));
  std::string code = "out = ";
  // For n = 3 the finished code is "out = if select == 0 { in_0 } else if select == 1 { in_1 }
  // else { in_2 };". The last input has no test of its own, so it also serves every select value
  // outside the range.
  for (std::size_t k = 0; k + 1 < n; ++k) code += "if select == " + std::to_string(k) + " { " + inputs[k] + " } else ";
  code += n == 1 ? "in_0;" : "{ " + inputs.back() + " };";
  // "select" must be added after the code is complete, because inputs.back() above has to be the
  // last data input. It therefore becomes input n, behind in_0 to in_{n-1}.
  inputs.emplace_back("select");
  return GenericBlock::create("MultiSwitch", std::move(inputs), {}, {"out"}, {multi_switch_output_type(block)}, {},
                              {{"evaluate", code}}, true, uncompiled);
}

// The block of a state machine's generated code; none when no flattener made it.
std::optional<Result<GenericBlock>> state_machine_block(const Block& block, GenericBlock::Uncompiled* uncompiled) {
  const ParameterValue* init = block.parameter("_compiled_init");
  // The presence of the text is the mark of generated code, even when it is empty; the other two
  // sections default to empty text.
  if (!init || !init->is_string()) return std::nullopt;
  const CodeSections code{{"initialization", init->as_string()},
                          {"evaluate", block.parameter_text("_compiled_eval").value_or("")},
                          {"update_output", block.parameter_text("_compiled_update").value_or("")}};
  // The catalogue type is not consulted here: without custom primitives the machine has no inputs.
  // If no output is declared, it gets a single Integer output named "state", while declared inputs
  // are kept.
  PortLists ports = block.custom_primitives ? ports_of(*block.custom_primitives) : PortLists{};
  if (ports.output_names.empty()) {
    ports.output_names = {"state"};
    ports.output_types = {SignalType::Integer};
  }
  return GenericBlock::create("StateMachine", std::move(ports.input_names), std::move(ports.input_types),
                              std::move(ports.output_names), std::move(ports.output_types), {}, code, true, uncompiled);
}

Value parameter_value(const ParameterValue& p) {
  switch (p.kind()) {
    case ParameterValue::Kind::Int: return Value::integer_value(p.as_int());
    case ParameterValue::Kind::Bool: return Value::bool_value(p.as_bool());
    case ParameterValue::Kind::Q31: return Value::q31_value(p.as_q31());
    case ParameterValue::Kind::Float:
    case ParameterValue::Kind::String: break;
  }
  // Floats and strings arrive here. A string would become 0.0, which is why catalogue_code_block
  // leaves strings out beforehand.
  return Value::float_value(p.is_float() ? p.as_float() : 0.0f);
}

// A block made by a flattener carries its code in "_compiled_init" (always) and
// "_compiled_eval", "_compiled_update" (when not empty); others run the catalogue's.
CodeSections code_sections(const Block& block, const BlockType& type) {
  CodeSections code;
  // A text that is not there adds no entry at all, so a section missing from the catalogue stays
  // absent instead of becoming empty.
  auto add = [&](const char* section, const std::optional<std::string>& text) {
    if (text) code[section] = *text;
  };
  // Generated code replaces the catalogue's three main sections as a whole. With "_compiled_init"
  // present and "_compiled_eval" empty, the block has no "evaluate" section; the catalogue's is
  // not used in its place.
  if (const ParameterValue* init = block.parameter("_compiled_init"); init && init->is_string()) {
    code["initialization"] = init->as_string();
    for (const auto& [parameter, section] : {std::pair{"_compiled_eval", "evaluate"},
                                             std::pair{"_compiled_update", "update_output"}}) {
      const ParameterValue* p = block.parameter(parameter);
      if (p && p->is_string() && !p->as_string().empty()) code[section] = p->as_string();
    }
  } else {
    add("initialization", type.initialization);
    add("evaluate", type.evaluate);
    add("update_output", type.update_output);
  }
  // These two sections come from the catalogue in both cases, generated code included.
  add("post_step", type.post_step);
  add("pre_step", type.pre_step);
  return code;
}

Result<GenericBlock> catalogue_code_block(const Block& block, const BlockType& type,
                                          GenericBlock::Uncompiled* uncompiled) {
  // Custom primitives replace the catalogue symbol entirely; the two are not merged.
  PortLists ports = ports_of(block.custom_primitives ? *block.custom_primitives : type.primitives);
  ParameterValues parameters;
  for (const auto& [name, value] : block.parameter_values)
    if (!value.is_string()) parameters.emplace(name, parameter_value(value));
  // The port lists and parameters are moved into the call and must not be read after it.
  Result<GenericBlock> built = GenericBlock::create(
      type.name, std::move(ports.input_names), std::move(ports.input_types), std::move(ports.output_names),
      std::move(ports.output_types), std::move(parameters), code_sections(block, type), type.has_direct_feedthrough,
      uncompiled);
  // The field names and the equation can be set only on a block that was built; on a failure
  // `built` holds no block and goes back as it is.
  if (built) {
    built->set_state_field_names(type.state_field_names);
    built->set_float_memory_field_names(type.float_memory_field_names);
    built->set_logic_memory_field_names(type.logic_memory_field_names);
    built->set_q31_memory_field_names(type.q31_memory_field_names);
    built->set_integer_memory_field_names(type.integer_memory_field_names);
    built->set_auditable_equation(type.auditable_equation);
  }
  return built;
}

Result<std::unique_ptr<SimBlock>> generic_block(const Block& block, const BlockType& type,
                                                GenericBlock::Uncompiled* uncompiled) {
  // Native sinks have been returned before this point, so a sink type that gets here runs as an
  // ordinary generic block, and the warning is the only sign of it.
  if (type.role == BlockRole::Sink)
    warn("Block '" + type.name +
         "' declares role=sink but has no native sink implementation; it will not be captured as a sink.");
  // These types assemble their code from the block's parameters, so they must be picked by name
  // before the catalogue's code is tried.
  if (type.name == "Transition") return boxed(build_transition_block(block.parameter_values, uncompiled));
  if (type.name == "MultiSwitch") return boxed(multi_switch_block(block, uncompiled));
  if (type.name == "_ModeLifecycle") return boxed(build_mode_lifecycle_block(block.parameter_values, uncompiled));
  if (type.name == "StateMachine") {
    std::optional<Result<GenericBlock>> machine = state_machine_block(block, uncompiled);
    // A state machine without generated code yields a null pointer inside a successful result, not
    // a failure.
    if (!machine) return std::unique_ptr<SimBlock>();
    return boxed(std::move(*machine));
  }
  return boxed(catalogue_code_block(block, type, uncompiled));
}

}  // namespace

Result<std::unique_ptr<SimBlock>> create_sim_block(const Block& block, const BlockType& type,
                                                   GenericBlock::Uncompiled* uncompiled) {
  // Tested before anything else, so these two types give a null block whatever else their
  // catalogue entries say, and without a warning.
  if (type.name == "ProjectSettings" || type.name == "RealTimeMonitor") return std::unique_ptr<SimBlock>();
  if (std::unique_ptr<SimBlock> native = native_block(block, type)) {
    check_against_catalogue(*native, type);
    return native;
  }
  return generic_block(block, type, uncompiled);
}

}  // namespace qv
