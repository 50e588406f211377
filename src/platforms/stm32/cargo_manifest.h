// Edits of the firmware crate's Cargo.toml. A TOML parser reads the manifest for where
// its tables and keys stand, and the edits splice the text there, so comments, layout
// and line ends elsewhere stay as they were. A manifest that does not parse is never
// rewritten: each edit fails with the parser's reason and its line and column. So
// does one the parser (toml++ 3.3.0) cannot read safely, though it is no valid TOML
// either (a table header, an array or a date that breaks its assumptions, or tables
// nested more than 256 deep). Each edit parses its result and fails rather than return
// a text that does not parse.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

// `manifest` with `table` (a "[dependencies]" table) in place of its dependencies: the
// [dependencies] table with its sub-tables ([dependencies.NAME]) and dependencies given
// as keys of the top level go, and `table` stands where the first of those tables
// stood, else at the end. A manifest whose lines end in CR LF gets `table` so too.
Result<std::string> replace_dependency_table(std::string_view manifest, std::string_view table);

// `manifest` whose [package] table says `rust-version = "{v}"`, with v the later of
// `minimum` and the first release of the package's edition (cargo refuses a
// rust-version older than its edition); an existing text value is replaced, a missing
// key added after the table's last key. A rust-version that is not a text (taken from
// a workspace) and a manifest without a [package] table are left as they are.
Result<std::string> set_package_rust_version(std::string_view manifest, std::string_view minimum);

// `manifest` with each table of `profiles` (a text of [profile.NAME] tables) that it
// does not declare yet appended, a blank line before each. A manifest whose `profile`
// is an inline table or no table cannot take them and is refused.
Result<std::string> add_profiles(std::string_view manifest, std::string_view profiles);

// Whether the manifest declares a [profile.release] table; false for one that does
// not parse.
bool has_release_profile(std::string_view manifest);

// The line end of `text`: CR LF when its first line ends so, else LF.
std::string_view line_end_of(std::string_view text);

}  // namespace qv
