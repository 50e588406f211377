/*
 * Pins down the JSON reader and writer by their exact results. Text goes through parse, which
 * gives either a Value or an error message that ends in a line and column; Values go back to text
 * through to_pretty_string or to_compact_string. The tests cover refused text, the kind a number
 * gets, duplicate keys, the nesting limit and the written form, and some send a value both ways to
 * show that it comes back unchanged.
 */
#include <gtest/gtest.h>

#include "base/json.h"

namespace qv::json {
namespace {

struct SyntaxCase {
  const char* label;
  const char* text;
  const char* message;
};

TEST(JsonParse, SyntaxErrorsNameLineAndColumn) {
  // Columns count from 1 and point at the offending byte: in [1 2] the 2 stands at column 4. Where
  // the text ends too soon they give the last byte read, so nul reports column 3 and empty text
  // column 0. A number out of range is reported where it starts.
  const SyntaxCase cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"bare word", "x", "expected value at line 1 column 1"},
      {"trailing text", "[1] x", "trailing characters at line 1 column 5"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"object comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"key not string", "{1:2}", "key must be a string at line 1 column 2"},
      {"unclosed list", "[1,\n2", "EOF while parsing a list at line 2 column 1"},
      {"unclosed object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"bad escape", "\"\\q\"", "invalid escape at line 1 column 3"},
      {"control char", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bad literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"bad literal 2", "trux", "expected ident at line 1 column 4"},
      {"huge number", "1e999", "number out of range at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.message) << c.label;
  }
}

// Project, settings and catalogue files are UTF-8: nothing else passes the reader.
TEST(JsonParse, InvalidUtf8IsRejectedWithItsPosition) {
  // The position is that of the sequence's first byte, even when a later one breaks it: in C3 28
  // the 28 is wrong, yet the column is that of C3. Outside a string a bad byte is simply no start
  // of a value, hence the other message.
  const struct {
    const char* label;
    std::string_view text;
    const char* message;
  } cases[] = {
      {"byte FF in a string", "\"bad\xFFname\"", "invalid UTF-8 at line 1 column 5"},
      {"in a key, second line", "{\n  \"k\xC3\x28\": 1}", "invalid UTF-8 at line 2 column 5"},
      {"stray continuation byte", "[\"a\x80\"]", "invalid UTF-8 at line 1 column 4"},
      {"truncated before the quote", "\"\xE2\x82\"", "invalid UTF-8 at line 1 column 2"},
      {"truncated at the end", "\"\xF0\x9F\x94", "invalid UTF-8 at line 1 column 2"},
      {"overlong slash", "\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"overlong three bytes", "\"\xE0\x80\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"lead byte F8", "\"\xF8\x88\x80\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"outside any string", "[1, \xFF]", "expected value at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.message) << c.label;
  }
}

TEST(JsonParse, ValidUtf8StaysByteForByte) {
  const struct {
    const char* label;
    // The three-byte literal is split after \xA5, since a hex escape takes in the hex digits that
    // follow it and would swallow the 1.
    const char* text;
  } cases[] = {
      {"two bytes", "Regler \xC3\xBC"},
      {"three bytes", "\xE2\x89\xA5" "1 \xE2\x88\x92"},
      {"four bytes", "\xF0\x9F\x94\x94 \xF0\x9F\x8F\xB7"},
      {"highest code point", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    const std::string quoted = "\"" + std::string(c.text) + "\"";
    auto r = parse(quoted);
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    EXPECT_EQ(r->get<std::string>(), c.text) << c.label;
    EXPECT_EQ(to_compact_string(*r), quoted) << c.label;
  }
}

TEST(JsonParse, ValuesAndNumberKinds) {
  auto r = parse(R"({"b": [1, -2, 2.5, 1e3, -0, 18446744073709551616, "\u00e9\ud83d\ude00"], "a": null})");
  ASSERT_TRUE(r.ok()) << r.error();
  const Value& v = *r;
  EXPECT_EQ(v.begin().key(), "a");  // keys in byte order
  const Value& b = v["b"];
  EXPECT_TRUE(b[0].is_number_unsigned());
  EXPECT_TRUE(b[1].is_number_integer());
  EXPECT_TRUE(b[2].is_number_float());
  EXPECT_TRUE(b[3].is_number_float());
  EXPECT_TRUE(b[4].is_number_float());
  EXPECT_TRUE(std::signbit(b[4].get<double>()));
  EXPECT_TRUE(b[5].is_number_float());
  EXPECT_EQ(b[6].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonParse, DuplicateKeysKeepLastOrFail) {
  auto last = parse(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ((*last)["a"].get<int>(), 2);
  auto strict = parse(R"({"a": 1, "a": 2})", {.reject_duplicate_keys = true});
  EXPECT_FALSE(strict.ok());
}

TEST(JsonParse, DepthLimit) {
  auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
  EXPECT_TRUE(parse(nested(128)).ok());
  // The 129th bracket is the first one too deep, and its column is the one reported.
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_FALSE(parse(nested(100000)).ok());  // no stack overflow
}

TEST(JsonWrite, PrettyFormAndNumbers) {
  Value v = Value::object();
  v["b"] = Value::array({1, -2, from_f32(0.01f), 10.0, 1e16, 1e-7, 1.5e300, std::nan("")});
  v["a"] = Value::object();
  v["c"] = "q\"\n\x01";
  v["d"] = Value::array();
  // Keys come out sorted, not in the order they were set. Empty containers stay on one line, and
  // NaN, which JSON cannot write, becomes null.
  EXPECT_EQ(to_pretty_string(v),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    -2,\n    0.009999999776482582,\n    10.0,\n    1e+16,\n"
            "    1e-7,\n    1.5e+300,\n    null\n  ],\n  \"c\": \"q\\\"\\n\\u0001\",\n  \"d\": []\n}");
  EXPECT_EQ(to_compact_string(v["b"]), "[1,-2,0.009999999776482582,10.0,1e+16,1e-7,1.5e+300,null]");
}

TEST(JsonWrite, RoundTripsEveryF32Exactly) {
  const float samples[] = {0.01f, 1e-30f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 123456.789f, -0.0f, 0.1f};
  for (float f : samples) {
    // Widening a float to double is exact, so a text that gives back the same double gives back
    // the same float, down to the subnormal 1e-45f.
    auto back = parse(to_compact_string(from_f32(f)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(static_cast<float>(back->get<double>()), f);
  }
}

}  // namespace
}  // namespace qv::json
