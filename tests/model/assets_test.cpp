/*
 * Checks the path from a formula's text to its embedded SVG picture, and the lookup of other
 * embedded files. A JSON manifest maps each text to a file stem; adding ".svg" gives the name to
 * find in the formula store, and the stem also forms the picture's URI. Texts and paths must match
 * character for character. Several checks compare data pointers rather than contents, which shows
 * that a result refers to the embedded bytes themselves and is no copy.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assets.h"

namespace qv {
namespace {

// Parsing is all or nothing: one value that is not a string, as in {"a": "b", "c": 1}, discards
// the good entries too. A failure gives the same empty manifest as "{}", so a caller cannot tell
// the two apart. In the first row the doubled backslash is a JSON escape and yields a single one.
TEST(FormulaManifest, ParsesOnlyAnObjectOfStrings) {
  const struct {
    const char* label;
    std::string_view text;
    FormulaManifest expected;
  } cases[] = {
      {"object of strings", R"({"y = K \\cdot u": "0123456789abcdef", "a": "b"})",
       {{"y = K \\cdot u", "0123456789abcdef"}, {"a", "b"}}},
      {"white space around", " \n\t{\"a\": \"b\"}\r\n ", {{"a", "b"}}},
      {"empty object", "{}", {}},
      {"later duplicate wins", R"({"a": "first", "a": "second"})", {{"a", "second"}}},
      {"one number value", R"({"a": "b", "c": 1})", {}},
      {"null value", R"({"a": null})", {}},
      {"nested object", R"({"a": {"b": "c"}})", {}},
      {"array", R"([["a", "b"]])", {}},
      {"text after the object", R"({"a": "b"} x)", {}},
      {"two objects", R"({"a": "b"}{"c": "d"})", {}},
      {"malformed", R"({"a": "b",})", {}},
      {"empty file", "", {}},
      {"not UTF-8", "{\"\xFF\": \"b\"}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_formula_manifest(c.text), c.expected) << c.label;
}

TEST(FormulaManifest, ShippedManifestNamesWhiteSvgFiles) {
  auto raw = get_formula_asset("manifest.json");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->data(), embedded_store_formulas().find("manifest.json")->data());
  const FormulaManifest& manifest = load_formula_manifest();
  ASSERT_FALSE(manifest.empty());
  // Loading must keep as many entries as a fresh parse of the raw file gives.
  EXPECT_EQ(manifest.size(), parse_formula_manifest(as_text(*raw)).size());
  EXPECT_EQ(manifest.at("H(s) = \\frac{1}{1 + sT}").size(), 16u);
  const std::regex stem("[0-9a-f]{16}");
  // Captures the value after fill or stroke, written as an attribute (fill="#ffffff") or as a
  // style (fill:#ffffff). Names such as stroke-width do not match, because = or : has to follow
  // the word directly or after white space.
  const std::regex colour(R"((fill|stroke)\s*[=:]\s*"?([^";\s/>]+))");
  for (const auto& [text, name] : manifest) {
    EXPECT_TRUE(std::regex_match(name, stem)) << text;
    auto svg = get_formula_asset(name + ".svg");
    ASSERT_TRUE(svg.has_value()) << text;
    const std::string body(as_text(*svg));
    EXPECT_NE(body.find("<svg"), std::string::npos) << text;
    std::set<std::string> colours;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), colour); it != std::sregex_iterator(); ++it)
      colours.insert((*it)[2]);
    // Equality with a set of one also demands that some colour is named. An SVG without any would
    // be drawn in the format's default black.
    EXPECT_EQ(colours, std::set<std::string>{"#ffffff"}) << text;
  }
}

// The vector has its full size before the threads start and each thread writes its own element, so
// no lock is needed. The joins come before the reads. Equal addresses mean that every caller got
// the same manifest object, even when the first calls overlap.
TEST(FormulaManifest, BuiltOnceForAllThreads) {
  std::vector<const FormulaManifest*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &load_formula_manifest(); });
  for (auto& t : threads) t.join();
  for (const auto* m : seen) EXPECT_EQ(m, &load_formula_manifest());
}

TEST(FormulaSvg, LookupIsExact) {
  auto lag = find_formula_svg("H(s) = \\frac{1}{1 + sT}");
  ASSERT_TRUE(lag.has_value());
  const std::string& stem = load_formula_manifest().at("H(s) = \\frac{1}{1 + sT}");
  EXPECT_EQ(lag->uri, "bytes://formula_" + stem + ".svg");
  EXPECT_EQ(lag->svg.data(), get_formula_asset(stem + ".svg")->data());
  // Each differs from the real text in one way: a doubled space, a leading space, a lower-case
  // letter, a doubled backslash, or nothing there at all.
  for (const char* near_miss : {"H(s) = \\frac{1}{1 +  sT}", " H(s) = \\frac{1}{1 + sT}", "h(s) = \\frac{1}{1 + sT}",
                                "H(s) = \\\\frac{1}{1 + sT}", ""})
    EXPECT_FALSE(find_formula_svg(near_miss).has_value()) << near_miss;

  // A manifest entry whose file is missing is shown as text.
  const unsigned char bytes[] = "<svg/>";
  // The end pointer stops after the six characters of "<svg/>" and leaves out the terminating zero
  // of the literal, hence the size of 6 expected below.
  const EmbeddedEntry entries[] = {{"00000000000000aa.svg", bytes, bytes + 6}, {"orphan.svg", bytes, bytes + 6}};
  const EmbeddedStore store(entries, 2);
  const FormulaManifest manifest{{"a", "00000000000000aa"}, {"b", "00000000000000bb"}};
  auto a = find_formula_svg(manifest, store, "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->uri, "bytes://formula_00000000000000aa.svg");
  EXPECT_EQ(a->svg.size(), 6u);
  EXPECT_FALSE(find_formula_svg(manifest, store, "b").has_value());
  // The store does hold orphan.svg, but the manifest has no such text. A lookup that fell back to
  // using the text as a file name would find it.
  EXPECT_FALSE(find_formula_svg(manifest, store, "orphan").has_value());
}

TEST(EmbeddedAsset, LookupIsExact) {
  auto icon = get_embedded_asset("app_icon.png");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->size(), embedded_store_assets().find("app_icon.png")->size());
  // A PNG file begins with the byte 0x89 and the letters PNG. The hex escape ends by itself, as P
  // is no hex digit.
  EXPECT_EQ(std::string(as_text(icon->first(4))), "\x89PNG");
  EXPECT_FALSE(get_embedded_asset("App_icon.png").has_value());
  EXPECT_FALSE(get_embedded_asset(" app_icon.png").has_value());
  // Whatever the asset store holds is found by its exact path only.
  const EmbeddedStore assets = embedded_store_assets();
  // Going through the store's own paths covers files added later without a change here. The
  // leading space must make each lookup fail.
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const std::string path(assets.path_at(i));
    ASSERT_TRUE(get_embedded_asset(path).has_value()) << path;
    EXPECT_FALSE(get_embedded_asset(" " + path).has_value()) << path;
  }
  EXPECT_FALSE(get_embedded_asset("no_such_file.png").has_value());
  EXPECT_FALSE(get_embedded_asset("").has_value());
  EXPECT_FALSE(get_formula_asset("Manifest.json").has_value());
  EXPECT_FALSE(get_formula_asset(" manifest.json").has_value());
}

}  // namespace
}  // namespace qv
