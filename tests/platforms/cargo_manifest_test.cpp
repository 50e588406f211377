// Edits of the firmware crate's Cargo.toml, where a TOML parser finds the tables: the
// dependency table spliced in, the package's rust-version set, and manifests that do
// not parse left alone.
#include "platforms/stm32/cargo_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qv {
namespace {

// Starts at its header and ends with a single line feed, so any blank line around it in the
// expected texts comes from the function. The rows with CRLF manifests expect these line feeds to
// be converted as well.
const std::string k_table = "[dependencies]\nnew = \"=1.0.0\"\n";

// The new table takes the place of the first [dependencies] table or sub-table, and the others are
// removed. Where the manifest has no such header, the table is appended at the end after a blank
// line. This also holds for dependencies written as top-level keys: a header put in their place
// would take in any top-level keys that follow.
TEST(CargoManifest, ReplaceDependencyTable) {
  const struct {
    const char* label;
    // Names are compared as TOML reads them, so [ dependencies . "b" ] and [ "dependencies" ]
    // count, while [dev-dependencies] and [target.'cfg(unix)'.dependencies] do not. Comments
    // inside the replaced table go with it, but the blank line before the next header stays.
    const char* manifest;
    // A last line without a line end gets one before the blank line, and an empty manifest gets no
    // blank line at all. A byte-order mark stays the first thing in the text, even when the table
    // directly after it is replaced.
    const char* expected;
  } cases[] = {
      {"as cargo init leaves it", "[package]\nname = \"x\"\n\n[dependencies]\n",
       "[package]\nname = \"x\"\n\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"earlier features go, the profiles stay",
       "[package]\nname = \"x\"\n\n[dependencies]\nold = { version = \"1\", features = [\"a\", \"b\"] }\n"
       "# a comment\n\n[profile.release]\nlto = true\n",
       "[package]\nname = \"x\"\n\n[dependencies]\nnew = \"=1.0.0\"\n\n[profile.release]\nlto = true\n"},
      {"no table: appended", "[package]\nname = \"x\"", "[package]\nname = \"x\"\n\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"empty manifest", "", "[dependencies]\nnew = \"=1.0.0\"\n"},
      {"sub-tables go wherever they stand",
       "[dependencies.a]\nversion = \"1\"\n[package]\nname = \"x\"\n[ dependencies . \"b\" ] # b\nversion = \"2\"\n",
       "[dependencies]\nnew = \"=1.0.0\"\n[package]\nname = \"x\"\n"},
      {"quoted and spaced headers", "[ \"dependencies\" ]  # deps\nold = \"1\"\n", "[dependencies]\nnew = \"=1.0.0\"\n"},
      {"other dependency tables stay",
       "[dev-dependencies]\na = \"1\"\n[target.'cfg(unix)'.dependencies]\nb = \"1\"\n[dependencies]\nc = \"1\"\n"
       "[[bin]]\nname = \"dependencies\"\n",
       "[dev-dependencies]\na = \"1\"\n[target.'cfg(unix)'.dependencies]\nb = \"1\"\n[dependencies]\nnew = "
       "\"=1.0.0\"\n[[bin]]\nname = \"dependencies\"\n"},
      {"a header inside a multi-line string is text",
       "[package]\ndescription = \"\"\"\n[dependencies]\nold = 1\n\"\"\"\n[dependencies]\nold = \"1\"\n",
       "[package]\ndescription = \"\"\"\n[dependencies]\nold = 1\n\"\"\"\n[dependencies]\nnew = \"=1.0.0\"\n"},
      // An odd count of """ on a line outside any string once made every later header
      // look like text, so that each Program added one more table.
      {"\"\"\" in a comment", "[package]\n# docs may use \"\"\" strings\nname = \"x\"\n\n[dependencies]\nold = \"1\"\n",
       "[package]\n# docs may use \"\"\" strings\nname = \"x\"\n\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"\"\"\" in a literal string",
       "[package]\ndescription = 'say \"\"\" here'\n\n[dependencies]\nold = \"1\"\n[profile.dev]\npanic = \"abort\"\n",
       "[package]\ndescription = 'say \"\"\" here'\n\n[dependencies]\nnew = \"=1.0.0\"\n[profile.dev]\npanic = "
       "\"abort\"\n"},
      {"''' in a basic string and a comment after a header",
       "[package]\nname = \"'''\"\n[dependencies] # '''\nold = \"1\"\n", "[package]\nname = \"'''\"\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"dependencies as keys of the top level", "dependencies.old = \"1\"\n\n[package]\nname = \"x\"\n",
       "\n[package]\nname = \"x\"\n\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"an inline dependency table", "dependencies = { old = \"1\", other = \"2\" }\n[package]\nname = \"x\"\n",
       "[package]\nname = \"x\"\n\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"CRLF line ends", "[package]\r\nname = \"x\"\r\n\r\n[dependencies]\r\nold = \"1\"\r\n\r\n[profile.dev]\r\n",
       "[package]\r\nname = \"x\"\r\n\r\n[dependencies]\r\nnew = \"=1.0.0\"\r\n\r\n[profile.dev]\r\n"},
      {"CRLF, no table", "[package]\r\nname = \"x\"\r\n", "[package]\r\nname = \"x\"\r\n\r\n[dependencies]\r\nnew = \"=1.0.0\"\r\n"},
      // The blank line kept before a header once stood at the end, so that the second
      // Program took it away.
      {"a blank line before a dropped sub-table", "[dependencies]\n\n[dependencies.b]\n", "[dependencies]\nnew = \"=1.0.0\"\n"},
      {"a byte-order mark", "\xEF\xBB\xBF[dependencies]\nold = \"1\"\n\n[profile.dev]\n",
       "\xEF\xBB\xBF[dependencies]\nnew = \"=1.0.0\"\n\n[profile.dev]\n"},
      // Found by fuzzing: a key taken for a date followed by a space and a digit.
      {"a key like a date", " 2024-00-0= 2", " 2024-00-0= 2\n\n[dependencies]\nnew = \"=1.0.0\"\n"},
      {"dates and times",
       "[package]\nbuilt = 2024-01-01 12:00:00\ndays = [2024-01-01, 2024-01-02 ]\nday = 2024-01-01 # 1\n2024-01-01Tx=1979-05-27T07:32:00Z\n2024-01-0= 1\n",
       "[package]\nbuilt = 2024-01-01 12:00:00\ndays = [2024-01-01, 2024-01-02 ]\nday = 2024-01-01 # 1\n2024-01-01Tx=1979-05-27T07:32:00Z\n2024-01-0= 1\n\n"
       "[dependencies]\nnew = \"=1.0.0\"\n"},
  };
  for (const auto& c : cases) {
    // Adds the row's label to any failure reported in this iteration, including those of the
    // ASSERT lines.
    SCOPED_TRACE(c.label);
    const Result<std::string> replaced = replace_dependency_table(c.manifest, k_table);
    // Must come before the dereference below, since a failed result holds no text. A failure here
    // ends the whole test, so later rows do not run.
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, c.expected);
    // A second Program finds its own table and leaves the text as it is.
    const Result<std::string> again = replace_dependency_table(*replaced, k_table);
    ASSERT_TRUE(again) << again.error();
    // Compared with the first result, so that blank lines neither pile up nor vanish from one run
    // to the next.
    EXPECT_EQ(*again, *replaced);
  }
}

// A manifest that does not parse is never rewritten: each edit says why, where.
TEST(CargoManifest, AManifestThatDoesNotParseIsRefused) {
  // Builds the very long inputs of the nesting rows. With 200,000 repeats of ".a" the header alone
  // is some 400,000 characters long, far past the limit of 256 levels that the message names.
  const auto repeated = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // Lines and columns count from 1, and the column points at the offending character or at the
  // start of the date. In the row with '}' in an array, the ']' in the string, the '{' in the
  // comment and the closed inline table are all passed over, and column 20 is the last '}'.
  const struct {
    const char* label;
    // A std::string, because some rows are put together at run time and one contains null
    // characters, at which a C string would end.
    std::string manifest;
    // A part of the message, matched anywhere in it. The row with the open string gives only the
    // line and leaves the column free.
    const char* reason;
  } cases[] = {
      {"a value missing", "[package]\nname = \n", "(line 2, column 8)"},
      {"a table declared twice", "[dependencies]\na = \"1\"\n[dependencies]\nb = \"1\"\n", "(line 3, column 1)"},
      {"a string left open", "[package]\nname = \"\"\"x\n", "(line 2"},
      {"not UTF-8", "[package]\nname = \"\xff\"\n", "not UTF-8 (line 2, column 9)"},
      // Each of these took toml++ 3.3.0 to an unreachable point or past an assertion.
      {"a header of U+0324", "[\xCC\xA4", "a table name begins with '\xCC\xA4', neither a bare key nor a quoted one (line 1, column 2)"},
      {"a header of U+00E9", "[\xC3\xA9]", "'\xC3\xA9', neither a bare key nor a quoted one (line 1, column 2)"},
      {"a header of '%'", "[%ack/dge]\nna", "a table name begins with '%', neither a bare key nor a quoted one (line 1, column 2)"},
      {"an array header of '='", "x = [\n  [1],\n]\n[[ =]]\n", "'=', neither a bare key nor a quoted one (line 4, column 4)"},
      {"a header without a name", "[package]\nname = \"\xC3\xA9\"\n[ \n", "a table header without a name (line 3, column 3)"},
      {"'}' in an array", "[package]\nname = \"x\"\na = [1,\n  # {\n  \"]\", { b = [] }, }]\n", "'}' in an array (line 5, column 20)"},
      {"U+00E9 after a value", "a = 1\xC3\xA9\n", "'\xC3\xA9' outside a string or comment (line 1, column 6)"},
      {"U+00A0 as a space", "a =\xC2\xA0" "1\n", "'\xC2\xA0' outside a string or comment (line 1, column 4)"},
      // toml++ looks ahead for a time after a date and a space, past the value's end
      // when one digit follows, and further back than it keeps over underscores.
      {"a date, a space and one digit", "[package]\nname = \"x\"\nbuilt = 2024-01-01 1\n",
       "a date followed by a space and a single digit (line 3, column 9)"},
      {"the same in an array", "a = [2024-01-01 1]", "a date followed by a space and a single digit (line 1, column 6)"},
      {"the same in an inline table", "a = { b = 2024-01-01 1}",
       "a date followed by a space and a single digit (line 1, column 11)"},
      {"the same, not a date", "a = 2024-01-0! 1,", "a date followed by a space and a single digit (line 1, column 5)"},
      {"a date spread out by underscores", "a = 2" + std::string(115, '_') + "024-01-01 12\n",
       "a date written with underscores (line 1, column 5)"},
      {"a date spread out to the look-ahead's end", "a = 2" + std::string(117, '_') + "024-01-01 x\n",
       "a date written with underscores (line 1, column 5)"},
      {"a date and 'T' without a time", "a = 1979-05-27T/7:32:00Z\n",
       "a date followed by 'T' and no time (line 1, column 5)"},
      // Found by fuzzing.
      {"the same in an array", "profile = {}\n[zpackaeg]\nname = [2025-01-01, 1979-05-27T/7:32:00z \"x\"\n",
       "a date followed by 'T' and no time (line 3, column 21)"},
      {"the same after letters", "[package]\nbuilt = 2024-01-01 12:00:00\ndays = [2025-01-01, 1979-05-27TAAAA07" +
                                     std::string(28, '\0') + ":32:00z]\n",
       "a date followed by 'T' and no time (line 3, column 21)"},
      // Nesting so deep that its recursion runs out of stack.
      {"a header of 200,000 keys", "[a" + repeated(".a", 200'000) + "]\n",
       "tables and arrays nested more than 256 deep (line 1, column 1)"},
      {"a dotted key of 200,000 keys", "[package]\n" + repeated("a.", 200'000) + "a = 1\n",
       "tables and arrays nested more than 256 deep (line 2, column 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All three edits run before the loop body starts, and the braced list keeps their results
    // alive for the whole loop. The version and the profile passed in are well formed, so the
    // manifest is what gets refused.
    for (const Result<std::string>& refused : {replace_dependency_table(c.manifest, k_table),
                                               set_package_rust_version(c.manifest, "1.81.0"),
                                               add_profiles(c.manifest, "[profile.dev]\n")}) {
      // The lines below read error(), which needs a failed result.
      ASSERT_FALSE(refused);
      // The three edits share this prefix, so a caller sees the same wording whichever edit was
      // refused.
      EXPECT_TRUE(refused.error().starts_with("Cargo.toml does not parse: ")) << refused.error();
      EXPECT_NE(refused.error().find(c.reason), std::string::npos) << refused.error();
    }
    // This function returns a plain bool and cannot report the parse error. False therefore means
    // either that there is no release profile or that the manifest does not parse.
    EXPECT_FALSE(has_release_profile(c.manifest));
  }
}

// A new key goes after the last key of [package], ahead of the blank line and the next header. An
// existing value is replaced on its own, so the rest of its line stays.
TEST(CargoManifest, PackageRustVersion) {
  const struct {
    const char* label;
    // The end of a table is found from its last value, not from its last key's line: with authors
    // spread over three lines, the new key follows the closing bracket. A [package.x] header
    // creates package only implicitly in TOML, so without a [package] header there is nothing to
    // add to.
    const char* manifest;
    // The version written is the higher of the one asked for and the edition's first release.
    // Edition 2024 raises 1.81.0 to 1.85.0, while edition 2021 leaves it at 1.81.0.
    const char* expected;
  } cases[] = {
      {"added after the table's last key",
       "[package]\nname = \"x\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n",
       "[package]\nname = \"x\"\nversion = \"0.1.0\"\nedition = \"2021\"\nrust-version = \"1.81.0\"\n\n[dependencies]\n"},
      {"an earlier value replaced, its comment kept",
       "[package]\nrust-version = \"1.60\" # ours\nname = \"x\"\n",
       "[package]\nrust-version = \"1.81.0\" # ours\nname = \"x\"\n"},
      // cargo refuses a rust-version older than the edition's first release.
      {"raised to the edition's first release", "[package]\nname = \"x\"\nedition = \"2024\"\n",
       "[package]\nname = \"x\"\nedition = \"2024\"\nrust-version = \"1.85.0\"\n"},
      {"a multi-line value before it", "[package]\nname = \"x\"\nauthors = [\n  \"a\",\n]\n[package.metadata.x]\ny = 1\n",
       "[package]\nname = \"x\"\nauthors = [\n  \"a\",\n]\nrust-version = \"1.81.0\"\n[package.metadata.x]\ny = 1\n"},
      {"no line end at the end", "[package]\nname = \"x\"", "[package]\nname = \"x\"\nrust-version = \"1.81.0\"\n"},
      {"CRLF", "[package]\r\nname = \"x\"\r\n", "[package]\r\nname = \"x\"\r\nrust-version = \"1.81.0\"\r\n"},
      {"from a workspace: left", "[package]\nrust-version.workspace = true\n", "[package]\nrust-version.workspace = true\n"},
      {"no package: left", "[workspace]\nmembers = []\n", "[workspace]\nmembers = []\n"},
      {"made only by [package.x]: left", "[package.x]\ny = 1\n", "[package.x]\ny = 1\n"},
      {"[package.x] before [package]", "[package.x]\ny = 1\n[package]\nname = \"x\"\n",
       "[package.x]\ny = 1\n[package]\nname = \"x\"\nrust-version = \"1.81.0\"\n"},
      {"a byte-order mark", "\xEF\xBB\xBF[package]\nname = \"x\"\n", "\xEF\xBB\xBF[package]\nname = \"x\"\nrust-version = \"1.81.0\"\n"},
      {"a byte-order mark, an old value", "\xEF\xBB\xBF[package] # \xC3\xA9\nrust-version = \"1.60\"\n",
       "\xEF\xBB\xBF[package] # \xC3\xA9\nrust-version = \"1.81.0\"\n"},
      // The parser asks whether the character after a line-ending backslash is white space.
      {"text beyond ASCII in strings", "[package]\nname = \"\xC3\xA9\" # \xC2\xA1\ndescription = \"\"\"\\\n  \xC3\xA9\xCC\xA4\"\"\"\n",
       "[package]\nname = \"\xC3\xA9\" # \xC2\xA1\ndescription = \"\"\"\\\n  \xC3\xA9\xCC\xA4\"\"\"\nrust-version = \"1.81.0\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<std::string> set = set_package_rust_version(c.manifest, "1.81.0");
    // Leaving a manifest alone is a success too: the rows marked "left" get their own text back,
    // not an error.
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, c.expected);
  }
}

// The profiles a manifest lacks are added as tables of their own; one it declares in
// any form stays as it is, so a user's [profile.dev] is not declared twice.
TEST(CargoManifest, AddProfiles) {
  // Each profile brings the blank line before it, so the result is spaced correctly whichever of
  // the two is left out.
  const std::string profiles = "\n[profile.release]\nlto = true\n\n[profile.dev]\npanic = \"abort\"\n";
  // What remains to be added once dev is declared, including its leading blank line.
  const std::string release = "\n[profile.release]\nlto = true\n";
  const struct {
    const char* label;
    // Dev counts as declared through a header, through dotted keys at the top level, or as an
    // inline table within [profile]. In each of these rows only release is added, since TOML does
    // not allow a table to be defined twice.
    std::string manifest;
    // For an empty manifest substr(1) takes off the first line feed, so the text does not open
    // with a blank line. A last line without a line end gets one first, so "[package]" is followed
    // by one blank line and then the profiles. The CRLF row expects the added text in CRLF as
    // well.
    std::string expected;
  } cases[] = {
      {"none yet", "[package]\nname = \"x\"\n", "[package]\nname = \"x\"\n" + profiles},
      {"a user's [profile.dev]", "[profile.dev]\nopt-level = 1\n", "[profile.dev]\nopt-level = 1\n" + release},
      {"dev by dotted keys", "profile.dev.opt-level = 1\n", "profile.dev.opt-level = 1\n" + release},
      {"dev within [profile]", "[profile]\ndev = { opt-level = 1 }\n", "[profile]\ndev = { opt-level = 1 }\n" + release},
      {"no line end at the end", "[package]", "[package]\n" + profiles},
      {"empty", "", profiles.substr(1)},
      {"CRLF", "[profile.dev]\r\n", "[profile.dev]\r\n\r\n[profile.release]\r\nlto = true\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<std::string> added = add_profiles(c.manifest, profiles);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, c.expected);
    // By now both profiles are declared, so the second call has nothing to add and must return the
    // text unchanged.
    const Result<std::string> again = add_profiles(*added, profiles);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *added);
  }
  // These two manifests parse, yet the edit is refused. TOML closes an inline table at its brace,
  // so a later [profile.release] header could not extend it. The message names the cause instead
  // of using the prefix for manifests that do not parse.
  EXPECT_EQ(add_profiles("profile = {}\n", profiles).error(),
            "Cannot add the build profiles: profile is an inline table, which headers cannot add to");
  // A number cannot hold sub-tables either, and it gets its own wording so that the two cases can
  // be told apart.
  EXPECT_EQ(add_profiles("profile = 1\n", profiles).error(), "Cannot add the build profiles: profile is a value, not a table");
}

// The profile is looked up in the parsed manifest, so a header and dotted keys both count, while
// the same text in a comment or a string does not.
TEST(CargoManifest, ReleaseProfileAndLineEnds) {
  EXPECT_TRUE(has_release_profile("[profile.release]\nlto = true\n"));
  EXPECT_TRUE(has_release_profile("profile.release.lto = true\n"));
  EXPECT_FALSE(has_release_profile("# [profile.release]\n[profile.dev]\n"));
  EXPECT_FALSE(has_release_profile("x = \"[profile.release]\"\n"));
  // The first line end decides for the whole text, even when later ones differ. A text without any
  // line end gives a plain line feed.
  EXPECT_EQ(line_end_of("a\r\nb\n"), "\r\n");
  EXPECT_EQ(line_end_of("a\nb\r\n"), "\n");
  EXPECT_EQ(line_end_of(""), "\n");
}

}  // namespace
}  // namespace qv
