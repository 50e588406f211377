/*
 * Checks the UTF-8, path, trimming, searching, splitting and case helpers of base/text.h by
 * comparing their results with expected values. Apart from the search test, each test walks a
 * local table of cases in a loop, and EXPECT_EQ lets the loop go on after a mismatch, so one run
 * reports all failing rows with their label or input. The search test instead draws random input
 * and takes std::string_view::find as its reference. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace qv {
namespace {

TEST(Utf8, WellFormedAndMalformedSequences) {
  const struct {
    const char* label;
    // The row with a NUL passes its length, 3, because a view built from the bare literal would
    // stop at the NUL and hold only "a".
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "Gain", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x80\xA2", true},
      {"four bytes", "\xF0\x9F\x94\x94", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"NUL inside", std::string_view("a\0b", 3), true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at the end", "ab\xE2\x80", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"latin-1 byte", "caf\xE9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
    if (c.valid) {
      EXPECT_EQ(lossy_utf8(c.bytes), c.bytes) << c.label;
    }
  }
  // Each byte that is not part of a valid character becomes one U+FFFD.
  EXPECT_EQ(lossy_utf8("ab\xE2\x80"), "ab\uFFFD\uFFFD");
  // E9 opens a three-byte sequence, but '!' cannot continue it. Only E9 is replaced, and '!' must
  // survive.
  EXPECT_EQ(lossy_utf8("caf\xE9!"), "caf\uFFFD!");
}

// A tail is left out only if more bytes could still complete it. "a\xC3" gives 1, since C3 may yet
// get its second byte, while "a\xC0" gives 2, since nothing can make C0 valid. ED A0, E0 80 and F4
// 90 are likewise already wrong at their second byte, so they count as complete.
TEST(Utf8, CompleteLengthLeavesOutACharacterCutOffAtTheEnd) {
  const struct {
    const char* label;
    std::string_view bytes;
    std::size_t complete;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "ab", 2},
      {"whole two-byte character", "a\xC3\xA9", 3},
      {"lead of two", "a\xC3", 1},
      {"two of three", "ab\xE2\x82", 2},
      {"three of four", "\xF0\x9F\x94", 0},
      {"whole four-byte character", "\xF0\x9F\x94\x94", 4},
      {"invalid lead kept", "a\xC0", 2},
      {"lone continuation kept", "a\x80", 2},
      {"surrogate start kept", "a\xED\xA0", 3},
      {"overlong start kept", "a\xE0\x80", 3},
      {"beyond U+10FFFF kept", "a\xF4\x90", 3},
      {"three continuations kept", "a\x80\x80\x80", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_utf8_length(c.bytes), c.complete) << c.label;
}

TEST(PathText, FileStem) {
  const struct {
    const char* label;
    std::string_view path;
    // nullopt means that the path has no final name, which is distinct from an empty stem.
    std::optional<std::string_view> stem;
  } cases[] = {
      {"last extension only", "/home/ada/plant.model.json", "plant.model"},
      {"two extensions", "a.tar.gz", "a.tar"},
      {"hidden file", "/home/ada/.hidden", ".hidden"},
      {"no extension", "README", "README"},
      {"trailing dot", "notes.", "notes"},
      {"trailing slash", "/home/ada/motor/", "motor"},
      {"trailing dot component", "motor/.", "motor"},
      {"empty", "", std::nullopt},
      {"root", "/", std::nullopt},
      {"parent", "motor/..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_file_stem(c.path), c.stem) << c.label;
}

// Up to 12 characters stay as they are. A longer name keeps its first five and last five around
// "..", so 13 characters become 5 + 2 + 5 = 12.
TEST(AbbreviateName, Cases) {
  struct Case {
    std::string_view name, expected;
  };
  const Case cases[] = {
      {"motor_current_speed", "motor..speed"},
      {"twelve_chars", "twelve_chars"},
      {"thirteen_char", "thirt.._char"},
      {"", ""},
      {"äöüäöüäöüäöüä", "äöüäö..üäöüä"},  // characters, not bytes
      {"äöüäöüäöüäöü", "äöüäöüäöüäöü"},   // 12 characters in 24 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(abbreviate_name(c.name), c.expected) << c.name;
}

TEST(Trim, UnicodeWhitespaceAtBothEnds) {
  const struct {
    std::string_view text, trimmed, start_trimmed;
  } cases[] = {
      {"", "", ""},
      {" \t\n ", "", ""},
      {"  a = b;  \r\n", "a = b;", "a = b;  \r\n"},
      {"\u3000x\u00A0", "x", "x\u00A0"},
      {"\u2003 caf\u00E9 \u2028 ", "caf\u00E9", "caf\u00E9 \u2028 "},
      {" \xE2\x80 ", "\xE2\x80", "\xE2\x80 "},  // a cut-off character is not whitespace
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_start(c.text), c.start_trimmed) << c.text;
  }
}

// find_text finds what std::string_view::find finds: from every start, for patterns
// cut from the text itself (with repeated bytes, at its very end) and for absent ones.
TEST(FindText, AgreesWithTheStandardSearch) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 random(11);
  // The last two bytes form one character but are drawn separately, so the texts often hold broken
  // UTF-8 and the search has to work on plain bytes.
  const std::string_view alphabet = "  ab;\n\xC3\xA9";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (std::size_t i = random() % 60; i > 0; --i) text += alphabet[random() % alphabet.size()];
    std::string pattern;
    // The empty check must come first, because the modulo by text.size() below would otherwise
    // divide by zero.
    if (!text.empty() && random() % 4 != 0) {
      const std::size_t begin = random() % text.size();
      pattern = text.substr(begin, random() % (text.size() - begin + 1));
    } else {
      for (std::size_t i = random() % 5; i > 0; --i) pattern += alphabet[random() % alphabet.size()];
    }
    // Going one past the end covers both limits: an empty pattern is found at from == size, but at
    // size + 1 the result is npos.
    for (std::size_t from = 0; from <= text.size() + 1; ++from)
      ASSERT_EQ(find_text(text, pattern, from), std::string_view(text).find(pattern, from))
          << '"' << text << "\" / \"" << pattern << "\" from " << from;
  }
}

// Separators are matched from the left without overlap: of three newlines, the first two separate
// and the third starts the piece "\nthree".
TEST(SplitOn, PiecesBetweenSeparators) {
  using Pieces = std::vector<std::string_view>;
  const struct {
    const char* label;
    std::string_view text, separator;
    Pieces pieces;
  } cases[] = {
      {"empty text", "", "\n", {}},
      {"no separator", "abc", "\n", {"abc"}},
      {"empty pieces kept, none after the final separator", "a\n\nb\n", "\n", {"a", "", "b"}},
      {"longer separator", "one\n\ntwo\nlines\n\n\nthree", "\n\n", {"one", "two\nlines", "\nthree"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_on(c.text, c.separator), c.pieces) << c.label;
}

// A break at either end of the text leaves no space behind, and spaces or tabs that touch no break
// are kept as they are.
TEST(OneLine, EachBreakWithTheWhiteSpaceAroundItIsOneSpace) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"y = a\n  x2", "y = a x2"},
      {"Heat\r\n  exchanger\r\n", "Heat exchanger"},
      {"A\n\n\nB\rC", "A B C"},
      {"\n \n", ""},
      {"  lead\tand  inner\t", "  lead\tand  inner\t"},
      {"\n  if c {\n\tx1 = 1\n}", "if c { x1 = 1 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
}

TEST(CaseMapping, LowerCaseOfEveryScriptKeepsInvalidBytes) {
  const struct {
    const char* label;
    // The literals with the invalid byte are split after \xff because a hex escape takes in all
    // hex digits that follow, including the B.
    std::string_view text, lower;
  } cases[] = {
      {"ASCII", "GAIN Block 10", "gain block 10"},
      {"Latin-1 and Greek", "ÄÖÜ ΣΩ", "äöü σω"},
      {"Cyrillic", "ДЕЛЬТА", "дельта"},
      {"no case", "π/2 ▣", "π/2 ▣"},
      {"invalid byte kept", "A\xff" "B", "a\xff" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.label;
}

}  // namespace
}  // namespace qv
