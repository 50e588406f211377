// Project file: format versions, the loader's messages, the record readers in object
// and array form, identifiers and sheet keys.
#include <gtest/gtest.h>

#include "base/local_time.h"
#include "model/project_file_fixture.h"

namespace qv {
namespace {


// A bare sheet (format version 0) with one block, one wire and one label.
constexpr const char* k_sheet = R"({
  "area": {"min": {"x": 0, "y": 0}, "max": {"x": 420, "y": 297}},
  "margin_left_mm": 20, "margin_right_mm": 10, "margin_top_mm": 10, "margin_bottom_mm": 10,
  "show_iso_5457": true, "show_iso_7200": true, "editable": true, "zoomable": true,
  "blocks": [{"id": "0B0B", "pos_mm": {"x": 10, "y": 20}, "block_type_id": "Gain", "display_name": "g",
              "parameter_values": {"gain": {"type": "Float", "value": 2}},
              "transform": {"rotation": "Zero", "flip_horizontally": false, "flip_vertically": true}}],
  "connections": [{"id": "0C0C", "points": [{"x": 0, "y": 0}, [5, 0]], "stroke_width": 0.5,
                   "stroke_color": [0, 0, 0, 255], "signal": {"signal_type": "Logic"}}],
  "data_labels": [{"id": "0D0D", "name": "n", "pos_mm": [1, 2], "orientation": "Left"}]
})";

// Parses the text anew on each call, so a test can change its copy without touching that of
// another.
json::Value sheet_value() { return *json::parse(k_sheet); }

// The bare sheet with the value at `pointer` replaced (or removed when `replacement` is null).
std::string sheet_with(const char* pointer, const char* replacement) {
  // `pointer` is a JSON pointer such as "/blocks/0/id".
  json::Value v = sheet_value();
  const json::Value::json_pointer at(pointer);
  if (replacement) {
    // Indexing by pointer also creates a key that is not there yet. The cases for /sheet_name,
    // /iso_data, /sheet_type and the counters rely on this, as the bare sheet has none of them.
    v[at] = *json::parse(replacement);
  } else {
    // For "/area/max" the parent is "/area" and the last part "max". The erase is by key, so the
    // parent has to be an object; removing an array element this way would throw.
    v[at.parent_pointer()].erase(at.back());
  }
  return json::to_compact_string(v);
}

// `main` is pasted in as raw JSON, so a caller can pass a number, a fraction or a quoted string
// and test how the id's type is checked.
std::string v3_with_sheets(const std::string& sheets, const char* main = "0") {
  return std::string(R"({"format_version": 3, "main_sheet_id": )") + main + R"(, "sheets": )" + sheets + "}";
}

TEST(ProjectFileLoad, FormatLevelMessages) {
  const std::string sheet = k_sheet;
  // Only an unsigned integer counts as a version. With "3", -1 or 2.5 the whole root is read as a
  // bare sheet, and the first thing missing is `area`. The version is cut to 32 bits before it is
  // compared, so 2^32 + 7 is reported as 7 and 2^32 + 3 goes down the version 3 path. There the
  // main sheet id is checked before the sheets, which is why an empty or absent sheet map still
  // gives the message about the id. An id of 0.0 is refused even though sheet 0 exists.
  const struct {
    const char* label;
    std::string text;
    std::string message;
  } cases[] = {
      {"v2 without sheet", R"({"format_version": 2, "sheets": {}})", "v2 file is missing the 'sheet' key"},
      {"version 4", R"({"format_version": 4})",
       "Unsupported file format version 4. Please update Quorvane to open this file."},
      {"version 2^32 + 7", R"({"format_version": 4294967303})",
       "Unsupported file format version 7. Please update Quorvane to open this file."},
      {"version 2^32 + 3 is 3", R"({"format_version": 4294967299})", "v3 file is missing 'main_sheet_id'"},
      {"no main sheet id", R"({"format_version": 3, "sheets": {}})", "v3 file is missing 'main_sheet_id'"},
      {"main sheet id 0.0", v3_with_sheets("{\"0\": " + sheet + "}", "0.0"), "v3 file is missing 'main_sheet_id'"},
      {"main sheet id -1", v3_with_sheets("{}", "-1"), "v3 file is missing 'main_sheet_id'"},
      {"main sheet id text", v3_with_sheets("{}", "\"0\""), "v3 file is missing 'main_sheet_id'"},
      {"no sheets", R"({"format_version": 3, "main_sheet_id": 0})", "v3 file is missing 'sheets'"},
      {"sheets array", v3_with_sheets("[]"), "v3 'sheets' is not a JSON object"},
      {"minus key", v3_with_sheets("{\"-1\": " + sheet + "}"), "invalid SheetId key: -1"},
      {"empty key", v3_with_sheets("{\"\": " + sheet + "}"), "invalid SheetId key: "},
      {"letter key", v3_with_sheets("{\"1a\": " + sheet + "}"), "invalid SheetId key: 1a"},
      {"plus only", v3_with_sheets("{\"+\": " + sheet + "}"), "invalid SheetId key: +"},
      {"key beyond 64 bits", v3_with_sheets("{\"18446744073709551616\": " + sheet + "}"),
       "invalid SheetId key: 18446744073709551616"},
      {"main sheet absent", v3_with_sheets("{\"0\": " + sheet + "}", "5"),
       "v3 file: main_sheet_id not found in sheets map"},
      {"bad sheet in v3", v3_with_sheets(R"({"0": []})"), "invalid length 2, expected struct Sheet with 17 elements"},
      {"version as text", R"({"format_version": "3", "main_sheet_id": 0, "sheets": {}})", "missing field `area`"},
      {"version -1", R"({"format_version": -1, "main_sheet_id": 0, "sheets": {}})", "missing field `area`"},
      {"version 2.5", R"({"format_version": 2.5, "main_sheet_id": 0, "sheets": {}})", "missing field `area`"},
      {"root text", R"("sheet")", "invalid type: string \"sheet\", expected struct Sheet"},
      {"root null", "null", "invalid type: unit value, expected struct Sheet"},
      {"v2 sheet empty", R"({"format_version": 2, "sheet": {}})", "missing field `area`"},
  };
  for (const auto& c : cases) {
    Result<Project> p = test::load_text(c.text);
    // error() is meaningful only for a failed result, so a case that loads by mistake ends the
    // test here.
    ASSERT_FALSE(p.ok()) << c.label;
    EXPECT_EQ(p.error(), c.message) << c.label;
  }
}

TEST(ProjectFileLoad, RecordMessages) {
  // Each case changes one place of a sheet that otherwise loads, so the message can only come from
  // that place. For arrays that are too short, the length reported is the position of the first
  // required element not found, not the number of elements: a block of two gives 3, because
  // position 2, the type index, may be left out and position 3, the type id, may not. The type
  // index has to be an unsigned integer even though loading replaces it. A key with a default may
  // be absent but not null, as `data_labels` shows.
  const struct {
    const char* label;
    const char* pointer;
    const char* replacement;  // null: the key is removed
    const char* message;
  } cases[] = {
      {"colour of three", "/connections/0/stroke_color", "[0, 0, 0]",
       "invalid length 3, expected an array of length 4"},
      {"colour of five", "/connections/0/stroke_color", "[0, 0, 0, 0, 0]",
       "invalid length 5, expected fewer elements in array"},
      {"component 256", "/connections/0/stroke_color", "[0, 0, 256, 0]", "invalid value: integer `256`, expected u8"},
      {"component -1", "/connections/0/stroke_color", "[-1, 0, 0, 0]", "invalid value: integer `-1`, expected u8"},
      {"colour object", "/connections/0/stroke_color", "{}", "invalid type: map, expected an array of length 4"},
      {"rotation lower case", "/blocks/0/transform/rotation", "\"ninety\"",
       "unknown variant `ninety`, expected one of `Zero`, `Ninety`, `OneEighty`, `TwoSeventy`"},
      {"rotation empty map", "/blocks/0/transform/rotation", "{}",
       "invalid value: map, expected map with a single key"},
      {"rotation number", "/blocks/0/transform/rotation", "1", "invalid type: integer `1`, expected string or map"},
      {"transform without flips", "/blocks/0/transform", R"({"rotation": "Zero"})",
       "missing field `flip_horizontally`"},
      {"transform empty array", "/blocks/0/transform", "[]",
       "invalid length 0, expected struct BlockTransform with 3 elements"},
      {"block of two", "/blocks/0", R"(["0B0B", [0, 0]])", "invalid length 3, expected struct Block with 7 elements"},
      {"block of eight", "/blocks/0",
       R"(["0B0B", [0, 0], 0, "Gain", "g", {}, ["Zero", false, false], 1])",
       "invalid length 8, expected fewer elements in array"},
      {"block text", "/blocks/0", "\"Gain\"", "invalid type: string \"Gain\", expected struct Block"},
      {"block without type", "/blocks/0/block_type_id", nullptr, "missing field `block_type_id`"},
      {"block without parameters", "/blocks/0/parameter_values", nullptr, "missing field `parameter_values`"},
      {"block without id", "/blocks/0/id", nullptr, "missing field `id`"},
      {"type index negative", "/blocks/0/block_type_index", "-1", "invalid value: integer `-1`, expected u64"},
      {"first bad key in byte order", "/blocks/0/display_name", "5", "invalid type: integer `5`, expected a string"},
      {"blocks as map", "/blocks", "{}", "invalid type: map, expected a sequence"},
      {"id of five digits", "/blocks/0/id", "\"12345\"",
       "invalid value: string \"12345\", expected a 4-digit hex string or a u64 number"},
      {"id empty", "/blocks/0/id", "\"\"", "invalid value: string \"\", expected a 4-digit hex string or a u64 number"},
      {"id plus only", "/blocks/0/id", "\"+\"",
       "invalid value: string \"+\", expected a 4-digit hex string or a u64 number"},
      {"id minus", "/connections/0/id", "\"-5\"",
       "invalid value: string \"-5\", expected a 4-digit hex string or a u64 number"},
      {"id letter g", "/data_labels/0/id", "\"00G0\"",
       "invalid value: string \"00G0\", expected a 4-digit hex string or a u64 number"},
      {"id negative", "/blocks/0/id", "-1",
       "invalid type: integer `-1`, expected a 4-digit hex string or a u64 number"},
      {"id fraction", "/blocks/0/id", "1.5",
       "invalid type: floating point `1.5`, expected a 4-digit hex string or a u64 number"},
      {"point of one", "/blocks/0/pos_mm", "[1]", "invalid length 1, expected struct Pos2 with 2 elements"},
      {"point of three", "/blocks/0/pos_mm", "[1, 2, 3]", "invalid length 3, expected fewer elements in array"},
      {"point text", "/blocks/0/pos_mm", "\"x\"", "invalid type: string \"x\", expected struct Pos2"},
      {"point without y", "/blocks/0/pos_mm", R"({"x": 1})", "missing field `y`"},
      {"point null x", "/data_labels/0/pos_mm", R"({"x": null, "y": 1})", "invalid type: unit value, expected f32"},
      {"wire point bool", "/connections/0/points/1", "[true, 0]", "invalid type: boolean `true`, expected f32"},
      {"points map", "/connections/0/points", "{}", "invalid type: map, expected a sequence"},
      {"area of one", "/area", "[[0, 0]]", "invalid length 1, expected struct Rect with 2 elements"},
      {"area number", "/area", "5", "invalid type: integer `5`, expected struct Rect"},
      {"area without max", "/area/max", nullptr, "missing field `max`"},
      {"margin text", "/margin_top_mm", "\"10\"", "invalid type: string \"10\", expected f32"},
      {"margin missing", "/margin_bottom_mm", nullptr, "missing field `margin_bottom_mm`"},
      {"margin beyond the page", "/margin_left_mm", "1e30",
       "invalid value: margins 1e30, 10.0, 10.0, 10.0 mm, expected margins that leave a drawing area on the "
       "420.0 × 297.0 mm page"},
      {"margin far negative", "/margin_top_mm", "-1e30",
       "invalid value: margins 20.0, 10.0, -1e30, 10.0 mm, expected margins that leave a drawing area on the "
       "420.0 × 297.0 mm page"},
      {"margins meeting", "/margin_bottom_mm", "287",
       "invalid value: margins 20.0, 10.0, 10.0, 287.0 mm, expected margins that leave a drawing area on the "
       "420.0 × 297.0 mm page"},
      {"no page", "/area/max", "[0, 0]",
       "invalid value: margins 20.0, 10.0, 10.0, 10.0 mm, expected margins that leave a drawing area on the "
       "0.0 × 0.0 mm page"},
      {"editable number", "/editable", "1", "invalid type: integer `1`, expected a boolean"},
      {"zoomable missing", "/zoomable", nullptr, "missing field `zoomable`"},
      {"name number", "/sheet_name", "5", "invalid type: integer `5`, expected a string"},
      {"counter negative", "/next_id_counter", "-1", "invalid value: integer `-1`, expected u64"},
      {"counter fraction", "/next_id_counter", "1.0", "invalid type: floating point `1.0`, expected u64"},
      {"sheet kind", "/sheet_type", "\"Main\"",
       "unknown variant `Main`, expected one of `main`, `sub_module`, `subsystem`, `state_diagram`"},
      {"signal type", "/connections/0/signal/signal_type", "\"q1.31\"",
       "unknown variant `q1.31`, expected one of `Integer`, `Float`, `Logic`, `Q1.31`, `Any`"},
      {"signal of two", "/connections/0/signal", R"(["Float", 1])",
       "invalid length 2, expected fewer elements in array"},
      {"signal text", "/connections/0/signal", "\"Float\"", "invalid type: string \"Float\", expected struct Signal"},
      {"wire without points", "/connections/0/points", nullptr, "missing field `points`"},
      {"wire empty array", "/connections/0", "[]", "invalid length 0, expected struct Connection with 5 elements"},
      {"label direction", "/data_labels/0/orientation", "\"up\"",
       "unknown variant `up`, expected one of `Up`, `Down`, `Left`, `Right`"},
      {"label empty array", "/data_labels/0", "[]", "invalid length 0, expected struct DataLabel with 4 elements"},
      {"label without name", "/data_labels/0/name", nullptr, "missing field `name`"},
      {"labels null", "/data_labels", "null", "invalid type: unit value, expected a sequence"},
      {"title block number", "/iso_data", "5", "invalid type: integer `5`, expected struct Iso7200Data"},
      {"title of seventeen", "/iso_data",
       R"(["", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""])",
       "invalid length 17, expected fewer elements in array"},
      {"title field number", "/iso_data", R"({"creator": 1})", "invalid type: integer `1`, expected a string"},
      {"parameter type", "/blocks/0/parameter_values/gain", R"({"type": "float", "value": 1})",
       "unknown variant `float`, expected one of `Float`, `Int`, `Bool`, `Boolean`, `String`, `Q1.31`, `Q31`"},
  };
  for (const auto& c : cases) {
    // The margins in a message stand in the order left, right, top, bottom. They have to leave an
    // area greater than zero: on the 297 mm high page, 10 at the top and 287 at the bottom leave
    // exactly 0 and are refused.
    Result<Project> p = test::load_text(sheet_with(c.pointer, c.replacement));
    ASSERT_FALSE(p.ok()) << c.label;
    EXPECT_EQ(p.error(), c.message) << c.label;
  }
}

TEST(ProjectFileLoad, ObjectIdentifierForms) {
  // Strings are read as hexadecimal and numbers as they are, so "1234" and 4660 are the same id,
  // whereas the number 1234 would be 0x04D2. A string is limited by its value, not its length:
  // "001234" passes, but "12345" is refused because it exceeds FFFF. A number may use all 64 bits.
  const struct {
    const char* label;
    const char* json;
    std::uint64_t id;
  } cases[] = {
      {"four digits", "\"1234\"", 0x1234},
      {"integer", "4660", 0x1234},
      {"leading zeros", "\"001234\"", 0x1234},
      {"plus sign", "\"+F\"", 15},
      {"lower case", "\"beef\"", 0xBEEF},
      {"largest", "\"FFFF\"", 0xFFFF},
      {"whole 64 bits", "18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) {
    Result<ObjectId> id = read_object_id(*json::parse(c.json));
    // The dereference below needs a value, so a refused form stops the test and shows its message.
    ASSERT_TRUE(id.ok()) << c.label << ": " << id.error();
    EXPECT_EQ(id->value, c.id) << c.label;
  }
}

TEST(ProjectFileLoad, SheetKeys) {
  // Sheet keys are decimal, unlike object ids. One leading plus and leading zeros are allowed; a
  // minus is refused even before 0, as are blanks and exponents. The largest key is 2^64 - 1. An
  // absent id marks a key that must be refused.
  const struct {
    const char* key;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {"0", 0}, {"+7", 7}, {"007", 7}, {"+007", 7}, {"18446744073709551615", UINT64_MAX},
      {"-0", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<SheetId> id = read_sheet_id_key(c.key);
    ASSERT_EQ(id.ok(), c.id.has_value()) << c.key;
    if (c.id) {
      EXPECT_EQ(id->value, *c.id) << c.key;
    } else {
      // The message repeats the key as written, blanks and signs included.
      EXPECT_EQ(id.error(), std::string("invalid SheetId key: ") + c.key);
    }
  }

  // "1" and "01" name one sheet: the later key in byte order wins and keeps the place.
  json::Value first = sheet_value(), second = sheet_value();
  // The two copies differ only in name, so the name that survives tells which key won.
  first["sheet_name"] = "first";
  second["sheet_name"] = "second";
  // The keys are visited as "+7", "0", "01", "1". The last two both give id 1, so four keys leave
  // three sheets.
  json::Value root = {{"format_version", 3}, {"main_sheet_id", 0},
                {"sheets", {{"0", sheet_value()}, {"01", first}, {"1", second}, {"+7", sheet_value()}}}};
  Result<Project> p = load_project_json(test::project_file_catalogue(), root, test::two_family_hardware());
  ASSERT_TRUE(p.ok()) << p.error();
  std::vector<std::uint64_t> order;
  for (const auto& [id, sheet] : p->sheets) order.push_back(id.value);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{7, 0, 1}));  // "+7" sorts before the digits
  // "1" comes after "01" in byte order, so its sheet replaces the one stored first.
  EXPECT_EQ(p->sheets.find(SheetId{1})->sheet_name, "second");
}

TEST(ProjectFileLoad, BareSheetFilesAndTheirDefaults) {
  // No version: one sheet, with the defaults of the keys it leaves out.
  json::Value v = sheet_value();
  // Each key removed here has a default that is checked below; removing a required one such as
  // `points` would make the load fail instead.
  v.erase("data_labels");
  v["blocks"][0].erase("transform");
  v["blocks"][0].erase("display_name");
  v["connections"][0].erase("signal");
  // In a bare sheet the counter stands among the sheet's own keys, and the loader carries it over
  // to the project.
  v["next_id_counter"] = 71;
  // A key the reader does not know is skipped, whatever its value.
  v["unknown_key"] = {1, 2};
  // A missing issue date becomes the current local date, so the expected text has to be computed
  // when the test runs.
  const std::string today = format_local_time("%Y-%m-%d");
  Result<Project> p = test::load_text(json::to_compact_string(v));
  ASSERT_TRUE(p.ok()) << p.error();
  // The single sheet gets id 0, which makes 1 the next free sheet id.
  EXPECT_EQ(p->main_sheet_id, SheetId{0});
  EXPECT_EQ(p->next_id_counter, 71u);
  EXPECT_EQ(p->next_sheet_id_counter, 1u);
  // load_project_json is handed a JSON value and no file name, so the path stays empty.
  EXPECT_EQ(p->path, "");
  ASSERT_EQ(p->sheets.size(), 1u);
  const Sheet& s = p->main_sheet();
  EXPECT_EQ(s.sheet_name, "Sheet");
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.file_path, "");
  EXPECT_EQ(s.sheet_type, SheetType::Main);
  EXPECT_EQ(s.iso_data.date_of_issue, today);
  EXPECT_EQ(s.iso_data.title, "Untitled Project");
  EXPECT_TRUE(s.data_labels.empty());
  EXPECT_EQ(s.blocks[0].transform, BlockTransform{});
  // A missing display name is made from the block type and the id as four hexadecimal digits.
  EXPECT_EQ(s.blocks[0].display_name, "Gain_0B0B");
  EXPECT_EQ(s.connections[0].signal.signal_type, SignalType::Float);
  // The two points are written differently in the text, one as an object and one as an array, and
  // may be mixed in one list.
  EXPECT_EQ(s.connections[0].points, (std::vector<Vec2>{{0, 0}, {5, 0}}));

  // Version 1 is read the same way; version 2 takes the sheet under "sheet".
  v = sheet_value();
  v["format_version"] = 1;
  ASSERT_TRUE(test::load_text(json::to_compact_string(v)).ok());
  // Version 2 does not look at `main_sheet_id`, so text is accepted here, while version 3 would
  // refuse it.
  json::Value v2 = {{"format_version", 2}, {"sheet", sheet_value()}, {"main_sheet_id", "ignored"}};
  Result<Project> p2 = test::load_text(json::to_compact_string(v2));
  ASSERT_TRUE(p2.ok()) << p2.error();
  // These three values differ from the defaults, which shows that they come from the nested sheet
  // and were not filled in.
  EXPECT_EQ(p2->main_sheet().blocks[0].transform.flip_vertically, true);
  EXPECT_EQ(p2->main_sheet().data_labels[0].orientation, Direction::Left);
  EXPECT_EQ(p2->main_sheet().connections[0].signal.signal_type, SignalType::Logic);

  // A title block with some keys takes the rest from the defaults.
  v = sheet_value();
  // The defaults apply field by field: the two given keys are kept, and the creator and the issue
  // date are still filled in.
  v["iso_data"] = {{"title", "T"}, {"scale", "2:1"}};
  Result<Project> p3 = test::load_text(json::to_compact_string(v));
  ASSERT_TRUE(p3.ok()) << p3.error();
  EXPECT_EQ(p3->main_sheet().iso_data.title, "T");
  EXPECT_EQ(p3->main_sheet().iso_data.scale, "2:1");
  EXPECT_EQ(p3->main_sheet().iso_data.creator, "Designer");
  EXPECT_EQ(p3->main_sheet().iso_data.date_of_issue, today);
}

TEST(ProjectFileLoad, ArrayFormsReadLikeObjectForms) {
  json::Value objects = sheet_value();
  json::Value arrays = sheet_value();
  // The elements follow the order id, position, type index, type id, display name, parameters,
  // transform. The nested position and transform are arrays too, so both levels of the notation
  // are covered.
  arrays["blocks"][0] = *json::parse(R"(["0B0B", [10, 20], 7, "Gain", "g", {"gain": {"type": "Float", "value": 2}},
                                          ["Zero", false, true]])");
  // A signal has one field, so its array form has one element. Object and array points are mixed
  // here as well.
  arrays["connections"][0] = *json::parse(R"(["0C0C", [[0, 0], {"x": 5, "y": 0}], 0.5, [0, 0, 0, 255], ["Logic"]])");
  // 3341 is 0x0D0D, the id that the object form writes as "0D0D".
  arrays["data_labels"][0] = *json::parse(R"([3341, "n", {"x": 1, "y": 2}, {"Left": null}])");
  arrays["area"] = *json::parse("[[0, 0], [420, 297]]");
  Result<Project> a = test::load_text(json::to_compact_string(objects));
  Result<Project> b = test::load_text(json::to_compact_string(arrays));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Compares the whole projects, so a field put in the wrong place by either notation would show
  // up, including those without a check of their own.
  EXPECT_EQ(*a, *b);
  // The index is found from the type id: "Gain" is the second entry of project_file_catalogue,
  // after "Scope". Because the right index is not 0, a value left at zero would be noticed.
  EXPECT_EQ(b->main_sheet().blocks[0].block_type_index, 1u);  // 7 from the file is replaced

  // A whole sheet as an array of its seventeen fields, trailing defaults left out.
  json::Value sheet_array = json::Value::array({"Arr", "d", {{"min", {0, 0}}, {"max", {10, 10}}}, 1, 2, 3, 4, true,
                                                false, true, false, json::Value::array(), json::Value::array()});
  // Thirteen of the seventeen elements are given, up to two empty lists; the remaining four take
  // their defaults. The margins 1 to 4 are small enough to leave a drawing area on the 10 × 10 mm
  // page, without which the sheet would be refused.
  Result<Project> c = test::load_text(json::to_compact_string(sheet_array));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->main_sheet().sheet_name, "Arr");
  // The margins are 1, 2, 3, 4 and the switches true, false, true, false, so a shift by one
  // position would change this value and the next.
  EXPECT_EQ(c->main_sheet().margin_bottom_mm, 4);
  EXPECT_FALSE(c->main_sheet().show_iso_7200);
}

TEST(ProjectFileLoad, Version3CountersAndEnumerationForms) {
  json::Value sub = sheet_value();
  // The file's word "sub_module" is read as SheetType::Subsystem, which is checked below.
  sub["sheet_type"] = "sub_module";
  // The map form of an enumeration, one key with the value null, works for the rotation too.
  sub["blocks"][0]["transform"]["rotation"] = {{"Ninety", nullptr}};
  // The second sheet starts as a copy of the first, so its block, wire and label get new ids and
  // no id occurs twice in the project.
  sub["blocks"][0]["id"] = "1B0B";
  sub["connections"][0]["id"] = "1C0C";
  sub["data_labels"][0]["id"] = "1D0D";
  json::Value root = {{"format_version", 3}, {"main_sheet_id", 0}, {"sheets", {{"0", sheet_value()}, {"3", sub}}}};
  Result<Project> p = load_project_json(test::project_file_catalogue(), root, test::two_family_hardware());
  ASSERT_TRUE(p.ok()) << p.error();
  // Without the key the object counter is 0, and loading does not raise it above the ids in use,
  // in contrast to the sheet counter below.
  EXPECT_EQ(p->next_id_counter, 0u);
  EXPECT_EQ(p->sheets.find(SheetId{3})->sheet_type, SheetType::Subsystem);
  EXPECT_EQ(p->sheets.find(SheetId{3})->blocks[0].transform.rotation, Rotation::Ninety);
  // Read as 1, then raised above the highest sheet id.
  EXPECT_EQ(p->next_sheet_id_counter, 4u);

  root["next_id_counter"] = 12;
  // 40 is already above the highest sheet id, 3, so it is kept as it is; the counter is only
  // raised, not lowered to the next free id.
  root["next_sheet_id_counter"] = 40;
  p = load_project_json(test::project_file_catalogue(), root, test::two_family_hardware());
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->next_id_counter, 12u);
  EXPECT_EQ(p->next_sheet_id_counter, 40u);

  // At the root of a version 3 file a bad counter falls back without an error. The same key inside
  // a bare sheet is read strictly, where -1 makes the load fail.
  root["next_id_counter"] = -3;  // not an unsigned integer: 0
  p = load_project_json(test::project_file_catalogue(), root, test::two_family_hardware());
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->next_id_counter, 0u);
}

}  // namespace
}  // namespace qv
