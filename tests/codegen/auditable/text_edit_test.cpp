/*
 * Pins the exact text results of the string edits behind the audit-friendly program, with small
 * literals in place of emitted programs. The first group covers anchored edits: splicing,
 * replacing a line, replacing spans and finding anchors or braces, where a missing anchor comes
 * back as an error or an empty result. The second group covers the clean-up passes that drop
 * scaffolding lines and put an underscore before unused parameters. Expected strings are compared
 * byte for byte, so a change of spacing, line feeds or message wording fails here.
 */
#include "codegen/auditable/text_edit.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace qv {
namespace {

// The line feed is part of the marker, so the error text below must show it as a visible \n and
// stay on one line.
constexpr std::string_view k_marker = "// @@AUDITABLE_STRUCT_PRELUDE@@ (Plan 29)\n";

// M stands twice in the text, so an edit at the last copy or at both would show. The marker stays
// in the result, which lets a later splice find it again.
TEST(AuditTextEdit, SplicesAtTheFirstMarkerAndKeepsIt) {
  const std::string text = "a\nM\nb\nM\n";
  EXPECT_EQ(*splice_before(text, "M\n", "x\n"), "a\nx\nM\nb\nM\n");
  EXPECT_EQ(*splice_after(text, "M\n", "x\n"), "a\nM\nx\nb\nM\n");
}

TEST(AuditTextEdit, MissingAnchorsQuoteThemEscaped) {
  const Result<std::string> before = splice_before("text", k_marker, "x");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(),
            "auditable emitter: missing marker for splice-before: \"// @@AUDITABLE_STRUCT_PRELUDE@@ (Plan 29)\\n\"");
  const Result<std::string> after = splice_after("text", "    pre_step(sys, t, dt);\n", "x");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "auditable emitter: missing marker for splice-after: \"    pre_step(sys, t, dt);\\n\"");
  // This anchor holds a tab, quotes and a line feed, so one message covers three kinds of escape.
  const Result<std::string> replaced = replace_line("text", "\tx = \"q\";\n", "y");
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(),
            "auditable emitter: missing line for in-place replacement.\nexpected to find: \"\\tx = \\\"q\\\";\\n\"\n"
            "(the Compact emitter probably changed shape; bridge needs updating)");
}

TEST(AuditTextEdit, ReplaceLineChangesOnlyTheFirstCopy) {
  EXPECT_EQ(*replace_line("    a = 1;\n    a = 1;\n", "    a = 1;\n", "    b();\n"), "    b();\n    a = 1;\n");
  // The anchor includes its line feed, so an empty replacement removes the whole line and leaves
  // no blank one.
  EXPECT_EQ(*replace_line("x\ny\n", "x\n", ""), "y\n");
  // Long anchors are found by skipping ahead: still the first occurrence, also inside a
  // deeper-indented line, and in the in-place form.
  const std::string line = "    work_float[12] = (x) * (2.5f32);\n";
  // The anchor's four spaces match the last four of the deeper line's eight. The other four stay,
  // so y(); ends up indented by eight, and the properly indented copy at the end is untouched.
  const std::string text = "    work_float[1] = 0.0;\n        work_float[12] = (x) * (2.5f32);\n" + line;
  EXPECT_EQ(*replace_line(text, line, "    y();\n"), "    work_float[1] = 0.0;\n        y();\n" + line);
  std::string in_place = text;
  ASSERT_TRUE(replace_line_in(in_place, line, "    y();\n").ok());
  EXPECT_EQ(in_place, *replace_line(text, line, "    y();\n"));
  // A failed in-place edit must leave the string as it was, which the next line checks.
  EXPECT_FALSE(replace_line_in(in_place, "    absent_line = 1;\n", "").ok());
  EXPECT_EQ(in_place, *replace_line(text, line, "    y();\n"));
}

// Spans that grow and shrink the text in any order give what building a copy gives.
TEST(AuditTextEdit, ReplaceSpansInPlace) {
  static constexpr std::array<std::string_view, 4> k_replacements = {"", "x", "longer text", "0123456789abcdef"};
  // The fixed seed gives the same texts and spans on every run, so a failing round can be
  // repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + random() % 26);
    std::vector<TextSpan> spans;
    // Spans come out sorted and disjoint: the next one starts 1 to 6 characters after the last
    // end. A length of 0 is a pure insertion, and lengths reach 3 while replacements reach 16, so
    // the text both grows and shrinks.
    for (std::size_t at = random() % 5; at < text.size(); at += 1 + random() % 6) {
      const std::size_t end = std::min(text.size(), at + random() % 4);
      spans.push_back({at, end, k_replacements[random() % k_replacements.size()]});
      at = end;
    }
    // The reference result is built first, because replace_spans overwrites the text it is copied
    // from.
    std::string expected;
    std::size_t done = 0;
    for (const TextSpan& s : spans) {
      expected.append(text, done, s.begin - done).append(s.replacement);
      done = s.end;
    }
    expected.append(text, done);
    replace_spans(text, spans);
    ASSERT_EQ(text, expected) << "round " << round;
  }
}

TEST(AuditTextEdit, FirstOfEachAnchorInOnePass) {
  // The anchor for owner=3 first matches at offset 6, inside the line indented by eight, not at
  // its own line further on. The anchors are not in text order, one is absent, and the last
  // crosses a line feed and overlaps other matches.
  const std::string text = "x\n        // SPI1 epilogue owner=3\n    // SPI1 epilogue owner=3\n    // SPI1 epilogue owner=12\ny";
  const std::vector<std::string_view> anchors = {"    // SPI1 epilogue owner=12\n", "    // SPI1 epilogue owner=3\n",
                                                 "    // I2C1 epilogue owner=3\n", "x\n", "owner=3\n    //"};
  const std::vector<std::size_t> found = find_first_of_each(text, anchors);
  ASSERT_EQ(found.size(), anchors.size());
  for (std::size_t i = 0; i < anchors.size(); ++i) EXPECT_EQ(found[i], text.find(anchors[i])) << anchors[i];
}

TEST(AuditTextEdit, MatchingBraceCountsNesting) {
  // The result is one past the closing brace: the outer pair opens at 2 and closes at 14, giving
  // 15.
  EXPECT_EQ(matching_brace_end("f { a { b } c } d", 2), 15u);
  EXPECT_EQ(matching_brace_end("f { a { b }", 2), std::nullopt);
  EXPECT_EQ(matching_brace_end("{{}{{}}}{}", 0), 8u);
  EXPECT_EQ(matching_brace_end("{ {} }}", 2), 4u);
  // A start position that holds no opening brace gives none, even though a complete pair follows.
  EXPECT_EQ(matching_brace_end("} {}", 0), std::nullopt);
}

TEST(AuditCleanUp, SelfAssignments) {
  struct Case {
    std::string_view line;
    bool self;
  };
  // Only a single plain = between equal, non-empty sides and a closing semicolon counts;
  // comparisons, compound operators and chained assignments do not.
  for (const Case& c : std::initializer_list<Case>{
           {"x = x;", true},
           {"    sys.work_float[3] = sys.work_float[3] ;  ", true},
           {"x == x;", false},
           {"a = b = a;", false},
           {"x = y;", false},
           {"x = x", false},
           {"x += x;", false},
           {"x <= x;", false},
           {" = ;", false},
       })
    EXPECT_EQ(is_self_assignment(c.line), c.self) << c.line;
}

TEST(AuditCleanUp, DropsScaffoldingAndJoinsWithoutFinalLineFeed) {
  // The near misses matter most: "Blocked:" is not "Block:", and an attribute with text after it
  // stays. The first line ends in CR LF and must still be recognised.
  const std::string text =
      "#[allow(unused_variables)]\r\n"
      "pub fn f() {\n"
      "    #[allow(unused_variables, unused_mut)]\n"
      "    // --- AST Initialization ---\n"
      "    // --- Prime Phase (Output Pre-seed) ---\n"
      "    // --- Evaluation Phase: Outputs ---\n"
      "    // Init for gain\n"
      "    // PreStep: gain\n"
      "    // PostStep: gain\n"
      "    // Block: gain\n"
      "    // Blocked: kept\n"
      "    #[allow(unused_variables)] // kept\n"
      "    x = x;\n"
      "    x == x;\n"
      "\n"
      "}\n";
  EXPECT_EQ(drop_scaffolding_lines(text),
            "pub fn f() {\n    // Blocked: kept\n    #[allow(unused_variables)] // kept\n    x == x;\n\n}");
  EXPECT_EQ(drop_scaffolding_lines(""), "");
}

TEST(AuditCleanUp, MarksParametersTheBodyNeverNames) {
  struct Case {
    std::string_view params, body, expected;
  };
  // A field such as x.t counts as a mention, so the parameter keeps its name. Names that already
  // start with an underscore, a bare self, line breaks and the trailing comma come through
  // unchanged.
  for (const Case& c : std::initializer_list<Case>{
           {"sys: &mut SystemState, t: f32, dt: f32", "{ sys.x = t; }", "sys: &mut SystemState, t: f32, _dt: f32"},
           // Inside a longer identifier or after a Unicode letter the name is not mentioned.
           {"dt: f32", "{ let dt2 = my_dt + édt; }", "_dt: f32"},
           {"dt: f32", "{ f(dt); }", "dt: f32"},
           {"t: f32", "{ x.t }", "t: f32"},
           {"_t: f32, self", "{ }", "_t: f32, self"},
           {"\n    sys: &mut SystemState,\n    t: f32,\n", "{ sys }", "\n    sys: &mut SystemState,\n    _t: f32,\n"},
       })
    EXPECT_EQ(mark_unreferenced_params(c.params, c.body), c.expected) << c.params;
}

// dt is marked in initialization although step names it, so each body is searched alone. In step,
// passing dt on to initialization is enough to keep it unmarked.
TEST(AuditCleanUp, MarksEachPhaseFunctionAgainstItsOwnBody) {
  const std::string text =
      "pub fn initialization(sys: &mut SystemState, dt: f32) {\n    sys.a = 0.0;\n}\n"
      "pub fn step(sys: &mut SystemState, t: f32, dt: f32) {\n    initialization(sys, dt);\n}\n";
  EXPECT_EQ(mark_unused_phase_params(text),
            "pub fn initialization(sys: &mut SystemState, _dt: f32) {\n    sys.a = 0.0;\n}\n"
            "pub fn step(sys: &mut SystemState, _t: f32, dt: f32) {\n    initialization(sys, dt);\n}\n");
}

}  // namespace
}  // namespace qv
