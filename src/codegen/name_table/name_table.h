// Names of blocks in generated source: a snake_case identifier (values, functions,
// constants) and a CamelCase type name (structures) per flat block, made from its
// display name and, for the identifier, the subsystem sheets that hold it, unique over
// the whole program.
//
// Tokens: runs of ASCII letters and digits; every other character (non-ASCII letters
// too) separates. Within a run an upper-case letter begins a new token after a
// lower-case letter, and when it ends a run of capitals followed by a lower-case
// letter: "ADCValue" → ADC, Value; "gain2Block" stays one token.
//
//   text               snake_case_ident   camel_case_ident
//   motorSpeed         motor_speed        MotorSpeed
//   PID-Controller 2   pid_controller_2   PIDController2
//   2nd order          _2nd_order         _2ndOrder
//   self               self_              Self_
//   ---  (id 00A3)     block_00a3         Block00A3
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lang/rust_names.h"
#include "model/ids.h"

namespace qv {

class CodegenContext;

struct NameTableEntry {
  std::string identifier;  // snake_case, unique among all entries
  std::string type_name;   // CamelCase, unique among all entries
  friend bool operator==(const NameTableEntry&, const NameTableEntry&) = default;
};

// Block id → names; built once per context, on the first lookup.
struct NameTable {
  std::unordered_map<ObjectId, NameTableEntry> entries;

  // The block's names from the context's table (built first when still empty); an id
  // without an entry gets the names formed from "block_{id text}".
  static NameTableEntry block_names(const CodegenContext& context, ObjectId id);
};

// ---- Text to names --------------------------------------------------------------------

// The tokens of `text`: never empty, ASCII letters and digits only.
std::vector<std::string> split_ident_tokens(std::string_view text);
// Tokens lower-cased and joined by "_"; "_" before a leading digit; "_" after a
// keyword. No token: "block_{id text in lower case}".
std::string snake_case_ident(std::string_view text, ObjectId id);
// Each token with its first character upper-cased and, when it mixes cases and has no
// digit, the rest lower-cased; joined; "_" before a leading digit; "_" after a
// keyword. No token: "Block{id text}".
std::string camel_case_ident(std::string_view text, ObjectId id);

// ---- The table --------------------------------------------------------------------------

// Every flat block of the context's simulation: identifier "{path}__{name}" (the
// sheets below the main sheet in snake_case joined by "__", from the context's block
// origins) or the name alone, type name from the display name alone. Namesakes are
// told apart in ascending id order: the first keeps its names, later ones take the id
// suffix ("gain_0020", "Gain0020") as often as needed to be unique.
NameTable build_name_table(const CodegenContext& context);

}  // namespace qv
