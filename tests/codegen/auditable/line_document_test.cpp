#include "codegen/auditable/line_document.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "base/text.h"
#include "codegen/auditable/text_edit.h"

namespace qv {
namespace {

TEST(LineDocument, FindsAnchorsAsTheStringEditsDo) {
  const std::string long_line = "    work_float[12] = (x) * (2.5f32);\n";
  const std::string text = "    work_float[1] = 0.0;\n        work_float[12] = (x) * (2.5f32);\n" + long_line + "tail";
  // First occurrence, also as the tail of a deeper-indented line.
  LineDocument doc(text);
  ASSERT_TRUE(doc.replace_line(long_line, "    y();\n").ok());
  EXPECT_EQ(doc.text(), *replace_line(text, long_line, "    y();\n"));
  // A replacement without a final line feed joins the next line; a multi-line anchor;
  // an anchor without a line feed takes the string path.
  ASSERT_TRUE(doc.replace_line("    work_float[1] = 0.0;\n    ", "A").ok());
  EXPECT_EQ(doc.text(), "A    y();\n" + long_line + "tail");
  ASSERT_TRUE(doc.splice_after("A    y();\n" + long_line, "B\n").ok());
  ASSERT_TRUE(doc.splice_before("ail", "-").ok());
  EXPECT_EQ(doc.text(), "A    y();\n" + long_line + "B\nt-ail");
}

TEST(LineDocument, SplicingSeveralTextsIsSplicingTheirConcatenation) {
  const std::string marker = "// the marker of this test\n";
  for (const std::string& text : {"a\n" + marker + "b\n", "a " + marker + "b\n"}) {
    for (const std::vector<std::string>& inserts : std::vector<std::vector<std::string>>{
             {"x\n", "", "y\nz\n"}, {"x\n", "no line feed", "y\n"}}) {
      std::string joined;
      for (const std::string& t : inserts) joined += t;
      LineDocument doc(text);
      ASSERT_TRUE(doc.splice_before(marker, inserts).ok());
      EXPECT_EQ(doc.text(), *splice_before(text, marker, joined));
    }
  }
}

TEST(LineDocument, FailuresCarryTheStringEditMessages) {
  LineDocument doc("a\nb\n");
  EXPECT_EQ(doc.splice_before("// marker line here\n", "x").error(),
            splice_before("a\nb\n", "// marker line here\n", "x").error());
  EXPECT_EQ(doc.splice_after("c\n", "x").error(), splice_after("a\nb\n", "c\n", "x").error());
  EXPECT_EQ(doc.replace_line("    absent_line = 1;\n", "").error(),
            replace_line("a\nb\n", "    absent_line = 1;\n", "").error());
  EXPECT_EQ(doc.text(), "a\nb\n");
}

TEST(LineDocument, ReplaceAllAndEraseLines) {
  const std::string line = "    sys.memory_float[3] = Probe0003::GAIN;\n";
  // Copies next to each other go too; a deeper-indented copy stays.
  LineDocument doc("x\n" + line + line + "    " + line + line + "end");
  doc.erase_lines(line);
  EXPECT_EQ(doc.text(), "x\n    " + line + "end");
  // Every occurrence, including tails of longer lines; joining replacements join the
  // line after, already replaced.
  const std::string from = "sys.work_float[1] = 0.0f32;\n";
  const std::string text = "    " + from + "    " + from + "z\n";
  LineDocument every(text);
  every.replace_all(from, "A;");
  EXPECT_EQ(every.text(), replace_all(text, from, "A;"));
}

// Each insert before the same line shrinks the room between it and the line before:
// the document renumbers its lines when the room runs out.
TEST(LineDocument, ManyInsertsAtOnePlaceKeepTheOrder) {
  const std::string marker = "// @@ marker line of the test @@\n";
  std::string text = "head\n" + marker + "tail\n";
  LineDocument doc(text);
  for (int i = 0; i < 200; ++i) {
    const std::string insert = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(splice_before_in(text, marker, insert).ok());
    ASSERT_TRUE(doc.splice_before(marker, insert).ok());
  }
  ASSERT_TRUE(replace_line_in(text, marker, "M\n").ok());
  ASSERT_TRUE(doc.replace_line(marker, "M\n").ok());
  EXPECT_EQ(doc.text(), text);
}

// Random edit sequences on texts of a few repeated lines give what the string edits
// give, through inserts enough to renumber the document's order.
TEST(LineDocument, RandomEditsMatchTheStringEdits) {
  static constexpr std::array<std::string_view, 6> k_lines = {
      "    sys.work_float[1] = 0.0f32;\n", "        sys.work_float[1] = 0.0f32;\n", "    }\n",
      "    work_float[2] = (a) + (b);\n",   "sys.work_float[1] = 0.0f32;\n",          "x\n"};
  static constexpr std::array<std::string_view, 5> k_texts = {"", "y\n", "    }\n", "    }\n    sys.work_float[1] = 0.0f32;\n",
                                                                "join"};
  std::mt19937 random(7);
  const auto pick = [&](auto& list) { return list[random() % list.size()]; };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += pick(k_lines);
    LineDocument doc(text);
    for (int step = 0; step < 40; ++step) {
      std::string anchor(pick(k_lines));
      if (random() % 4 == 0) anchor += pick(k_lines);
      const std::string insert(pick(k_texts));
      Status expected = ok_status(), got = ok_status();
      switch (random() % 4) {
        case 0: expected = splice_before_in(text, anchor, insert), got = doc.splice_before(anchor, insert); break;
        case 1: expected = splice_after_in(text, anchor, insert), got = doc.splice_after(anchor, insert); break;
        case 2: expected = replace_line_in(text, anchor, insert), got = doc.replace_line(anchor, insert); break;
        default: text = replace_all(text, anchor, insert), doc.replace_all(anchor, insert); break;
      }
      ASSERT_EQ(got.ok(), expected.ok()) << anchor;
      ASSERT_EQ(doc.text(), text) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
}  // namespace qv
