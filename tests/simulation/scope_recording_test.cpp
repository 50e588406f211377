// Scope channels and the CSV recording of scope traces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/platform.h"
#include "lang/catalogue_blocks.h"
#include "simulation/scope_recording.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::compiled_in_catalogue;

// Starts from the catalogue's default parameters and lets each entry of `changes` replace the
// default of the same name, so a test states just what differs.
Block scope(std::string_view type, std::uint64_t id, const ParameterMap& changes = {}) {
  Block b = Block::new_block(ObjectId{id}, compiled_in_catalogue().block_types, compiled_in_catalogue().find_block_type(type).value(), 0, 0);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  return b;
}

using test::text;

// The time is advanced before it is stored, so the first sample lies at 0.5 and not at 0:
// samples({1, 2}) gives (0.5, 1) and (1.0, 2). Steps of 0.5 are exact in binary, which keeps the
// expected time texts exact.
std::vector<TraceSample> samples(std::initializer_list<double> values) {
  std::vector<TraceSample> out;
  double t = 0;
  for (double v : values) out.push_back({t += 0.5, v});
  return out;
}

TEST(ScopeChannels, LabelGroupAndBitRange) {
  // A channel is written as label, plot group, high bit, low bit, digital. A bad parameter falls
  // back to its default as a whole and is not clamped: "32:0" gives 7:0, not 31:0, and "Plot 6"
  // gives group 1, not 5. The group must be text, so the Int 2 also gives 1. An empty label gives
  // way to the block's id, 123456.
  const struct {
    const char* label;
    ParameterMap parameters;
    ScopeChannel channel;
  } cases[] = {
      {"catalogue defaults", {}, {"Digital", 1, 7, 0, true}},
      {"empty label", {{"label", text("")}}, {"123456", 1, 7, 0, true}},
      {"Plot 5", {{"plot_group", text("Plot 5")}}, {"Digital", 5, 7, 0, true}},
      {"Plot 6", {{"plot_group", text("Plot 6")}}, {"Digital", 1, 7, 0, true}},
      {"group as Int", {{"plot_group", ParameterValue::int_value(2)}}, {"Digital", 1, 7, 0, true}},
      {"15:8", {{"bit_range", text("15:8")}}, {"Digital", 1, 15, 8, true}},
      {"signed parts", {{"bit_range", text("+3:+3")}}, {"Digital", 1, 3, 3, true}},
      {"31:0", {{"bit_range", text("31:0")}}, {"Digital", 1, 31, 0, true}},
      {"32:0", {{"bit_range", text("32:0")}}, {"Digital", 1, 7, 0, true}},
      {"low above high", {{"bit_range", text("3:5")}}, {"Digital", 1, 7, 0, true}},
      {"three parts", {{"bit_range", text("1:2:3")}}, {"Digital", 1, 7, 0, true}},
      {"blank", {{"bit_range", text(" 7:0")}}, {"Digital", 1, 7, 0, true}},
      {"sign only", {{"bit_range", text("+:0")}}, {"Digital", 1, 7, 0, true}},
      {"beyond 64 bits", {{"bit_range", text("18446744073709551616:0")}}, {"Digital", 1, 7, 0, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope_channel(scope("DigitalScope", 123456, c.parameters)), c.channel) << c.label;
  // All the rows above use a DigitalScope; the plain Scope is the case where the flag is off.
  EXPECT_FALSE(scope_channel(scope("Scope", 1)).digital);
}

TEST(ScopeChannels, CollectedFromEverySheetByTheirIds) {
  SheetMap sheets;
  Sheet main, inner;
  // The Gain is there to be passed over: with three blocks on two sheets, just ids 1 and 3 may
  // come back.
  main.blocks = {scope("Scope", 1), scope("Gain", 2)};
  inner.blocks = {scope("DigitalScope", 3, {{"label", text("bits")}})};
  sheets.insert_or_assign(SheetId{0}, main);
  sheets.insert_or_assign(SheetId{1}, inner);
  const ScopeChannels channels = collect_scope_channels(sheets);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels.at(1).label, "Scope");
  EXPECT_EQ(channels.at(3), (ScopeChannel{"bits", 1, 7, 0, true}));
}

TEST(ScopeCsv, RowsFollowTheFirstColumn) {
  // The order of this list sets the order of the columns, and the ids tie each block to its trace.
  const std::vector<Block> blocks = {scope("Gain", 5), scope("Scope", 10, {{"label", text("a")}}),
                                     scope("DigitalScope", 123456789, {{"label", text("")}}),
                                     scope("Scope", 11, {{"label", text("no samples")}})};
  ScopeTraces traces;
  traces[5]["y0"] = samples({9});  // not a scope
  traces[10]["y0"] = samples({1, 2, 3, 4, 5});
  // Three samples against five in the other column, with a NaN among them, so padding and the text
  // for NaN are checked in one table.
  traces[123456789]["y0"] = samples({0.25, NAN, -1});
  // A scope whose trace is empty gets no column at all, not even a header.
  traces[11]["y0"] = {};
  // The first column has five samples, so there are five rows. The digital scope runs out after
  // three and is filled with "0.0", which differs from the six decimals of recorded values. Its
  // empty label gives the type name here, whereas scope_channel falls back to the id.
  EXPECT_EQ(scope_data_csv(traces, blocks, compiled_in_catalogue()),
            "Time,a,DigitalScope\n"
            "0.500000,1.000000,0.250000\n"
            "1.000000,2.000000,NaN\n"
            "1.500000,3.000000,-1.000000\n"
            "2.000000,4.000000,0.0\n"
            "2.500000,5.000000,0.0\n");

  // The shorter column first: its length decides.
  const std::vector<Block> swapped = {blocks[2], blocks[1]};
  // Now three rows: the samples 4 and 5 of "a" are dropped, because a longer later column adds no
  // rows.
  EXPECT_EQ(scope_data_csv(traces, swapped, compiled_in_catalogue()),
            "Time,DigitalScope,a\n"
            "0.500000,0.250000,1.000000\n"
            "1.000000,NaN,2.000000\n"
            "1.500000,-1.000000,3.000000\n");
  // A Gain and a scope without samples leave no column, and the result is then no text rather than
  // a lone "Time" header.
  EXPECT_EQ(scope_data_csv(traces, std::vector<Block>{blocks[0], blocks[3]}, compiled_in_catalogue()), std::nullopt);
}

TEST(ScopeCsv, ColumnNamesHoldNothingThatSplitsACell) {
  // Each comma, quote, line feed or carriage return becomes one underscore, while a space stays.
  // An unreplaced comma would add a column, and a line break would add a row.
  const struct {
    const char* label;
    const char* header;
  } cases[] = {
      {"plain name", "Time,plain name\n"},
      {"a,b", "Time,a_b\n"},
      {"say \"hi\"", "Time,say _hi_\n"},
      {"two\nlines", "Time,two_lines\n"},
      {"cr\r", "Time,cr_\n"},
  };
  for (const auto& c : cases) {
    ScopeTraces traces;
    traces[1]["y0"] = samples({1});
    const std::optional<std::string> csv =
        scope_data_csv(traces, std::vector<Block>{scope("Scope", 1, {{"label", text(c.label)}})}, compiled_in_catalogue());
    // Stops the test here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(csv) << c.label;
    // The first row begins with the time 0.500000, so cutting there leaves the header with its
    // line break. No label may contain that text.
    EXPECT_EQ(csv->substr(0, csv->find("0.500000")), c.header) << c.label;
  }
}

// The names the columns carry are the ones the exported programs print and the legend
// shows: a name the user gave a Scope before its label, and namesakes numbered apart.
TEST(ScopeCsv, ColumnsAndLegendsAreNamedApartAsTheProgramsNameThem) {
  // Sets the display name and leaves the label at its default, so a header of "Speed" can come
  // from the display name alone.
  const auto named = [](std::uint64_t id, std::string name) {
    Block b = scope("Scope", id);
    b.display_name = std::move(name);
    return b;
  };
  const struct {
    const char* label;
    std::vector<Block> blocks;
    const char* header;
    std::vector<std::string> legends;
  } cases[] = {
      {"named Speed and Current", {named(10, "Speed"), named(11, "Current")}, "Time,Speed,Current\n",
       {"Speed", "Current"}},
      {"two of the default label", {scope("Scope", 10), scope("Scope", 11)}, "Time,Scope,Scope_1\n",
       {"Scope", "Scope_1"}},
      {"a label the user gave", {scope("Scope", 10, {{"label", text("speed")}}), named(11, "Current")},
       "Time,speed,Current\n", {"speed", "Current"}},
  };
  // The same blocks go through the CSV writer and the legend collector, so the two can't drift
  // apart in naming unnoticed. For two default scopes both must give "Scope" and then "Scope_1".
  for (const auto& c : cases) {
    ScopeTraces traces;
    Sheet sheet;
    sheet.blocks = c.blocks;
    for (const Block& b : c.blocks) traces[b.id.value]["y0"] = samples({1});
    const std::optional<std::string> csv = scope_data_csv(traces, c.blocks, compiled_in_catalogue());
    ASSERT_TRUE(csv) << c.label;
    EXPECT_EQ(csv->substr(0, csv->find("0.500000")), c.header) << c.label;
    ScopeChannels channels;
    add_scope_channels(sheet, channels);
    std::vector<std::string> legends;
    // Looked up by id in block order, so the comparison doesn't depend on how the channels are
    // ordered.
    for (const Block& b : c.blocks) legends.push_back(channels.at(b.id.value).label);
    EXPECT_EQ(legends, c.legends) << c.label;
  }
}

// Runs each test in a folder of its own, which becomes the working directory.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the directory changes, as TearDown returns to it.
    previous_ = fs::current_path();
    // The process id keeps test processes running side by side out of each other's folder. Within
    // one process the path repeats, so whatever an earlier run left is removed first.
    dir_ = fs::temp_directory_path() / ("qv_recording_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    traces_[1]["y0"] = samples({1, 2});
  }
  void TearDown() override {
    // Leave the folder before deleting it, so the process isn't left in a working directory that
    // no longer exists.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // The report's line, with "!" before a failure's.
  std::string record(const ScopeTraces& traces, const std::string& name) {
    const platform::FileReport report = record_scope_data(traces, blocks_, compiled_in_catalogue(), name);
    return (report.failed ? "!" : "") + report.line;
  }

  fs::path dir_, previous_;
  ScopeTraces traces_;
  // Id 1 matches the key SetUp uses in traces_; together they must yield exactly csv_.
  std::vector<Block> blocks_ = {scope("Scope", 1, {{"label", text("x")}})};
  const std::string csv_ = "Time,x\n0.500000,1.000000\n1.000000,2.000000\n";
};

TEST_F(Recording, WritesTheFileInTheWorkingDirectory) {
  // The old text is longer than the new, so a write that failed to shorten the file would leave a
  // tail and break the comparison.
  std::ofstream("run1.csv") << "an older recording that is longer than the new one\n";
  EXPECT_EQ(record(traces_, "run1.csv"), "Results saved to run1.csv");
  EXPECT_EQ(*platform::read_file(dir_ / "run1.csv"), csv_);

  // Having no data is no failure, hence no "!", and the earlier recording stays untouched.
  EXPECT_EQ(record({}, "run1.csv"), "No scope data to record.");
  EXPECT_EQ(*platform::read_file(dir_ / "run1.csv"), csv_);
}

TEST_F(Recording, WritesTheFileInTheGivenFolder) {
  fs::create_directory(dir_ / "project");
  const fs::path folder = dir_ / "project";
  const platform::FileReport report = record_scope_data(traces_, blocks_, compiled_in_catalogue(), "run1.csv", folder);
  // With a folder given, the message carries the full path; without one it shows the bare name.
  EXPECT_EQ(report.line, "Results saved to " + (folder / "run1.csv").string());
  EXPECT_EQ(*platform::read_file(folder / "run1.csv"), csv_);
  EXPECT_FALSE(fs::exists(dir_ / "run1.csv"));
}

TEST_F(Recording, ALinkOfThatNameIsReplacedNotFollowed) {
  fs::create_directory(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere/target.txt") << "keep";
  // The link's target is relative to the link's own folder. Writing through the link would
  // overwrite target.txt, which the last check rules out.
  fs::create_symlink("elsewhere/target.txt", dir_ / "run.csv");
  EXPECT_EQ(record(traces_, "run.csv"), "Results saved to run.csv");
  EXPECT_FALSE(fs::is_symlink(dir_ / "run.csv"));
  EXPECT_EQ(*platform::read_file(dir_ / "run.csv"), csv_);
  EXPECT_EQ(*platform::read_file(dir_ / "elsewhere/target.txt"), "keep");
}

// Written ahead, the recording is in place only once committed; progress told per piece
// can stop it, and then nothing of it is left.
TEST_F(Recording, AStagedRecordingIsInPlaceOnlyOnceCommitted) {
  std::ofstream("run.csv") << "older";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  StagedRecording whole = StagedRecording::write(
      traces_, blocks_, compiled_in_catalogue(), "run.csv", {}, [&](std::uint64_t done, std::uint64_t rows) {
        told.emplace_back(done, rows);
        return true;
      });
  // Progress is told before the first row and after the last: (0, 2), then (2, 2).
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {2, 2}}));
  EXPECT_FALSE(whole.stopped());
  EXPECT_EQ(*platform::read_file(dir_ / "run.csv"), "older");

  // With 0 the first call already refuses, as 0 < 0 is false. With 2 the first call passes and the
  // second refuses, so the recording is stopped even though both rows are done.
  for (const std::uint64_t stop_at : {0, 2}) {
    StagedRecording stopped = StagedRecording::write(traces_, blocks_, compiled_in_catalogue(), "run.csv", {},
                                                     [&](std::uint64_t done, std::uint64_t) { return done < stop_at; });
    EXPECT_TRUE(stopped.stopped()) << stop_at;
    EXPECT_EQ(stopped.commit().line, "") << "nothing to put in place";
    EXPECT_EQ(*platform::read_file(dir_ / "run.csv"), "older");
  }

  // The first recording was staged before the two stopped ones for the same name and must still
  // commit whole.
  EXPECT_EQ(whole.commit().line, "Results saved to run.csv");
  EXPECT_EQ(*platform::read_file(dir_ / "run.csv"), csv_);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";

  // Nothing to record: the file of that name is named as left in place.
  StagedRecording none = StagedRecording::write({}, blocks_, compiled_in_catalogue(), "run.csv", {}, {});
  EXPECT_EQ(none.left_file(), fs::path("run.csv"));
  EXPECT_EQ(none.commit().line, "No scope data to record.");
  // No other.csv exists, so there is no file to name as left behind.
  EXPECT_EQ(StagedRecording::write({}, blocks_, compiled_in_catalogue(), "other.csv", {}, {}).left_file(),
            std::nullopt);
}

TEST_F(Recording, RefusesNamesThatAreNoPlainCsvFile) {
  // Names with a wrong ending, a leading dot, a path separator or a control character.
  // "tab\there.csv" ends properly and is refused for its tab alone.
  const char* refused[] = {"  ", "run.txt", ".csv", ".hidden.csv", "sub/run.csv", "../run.csv", "tab\there.csv",
                           "bell\a.csv", "run.csv\n"};
  for (const char* name : refused)
    EXPECT_EQ(record(traces_, name), std::string("!Failed to create file: ") + name + ": Not a plain .csv file name")
        << name;
  // This name passes the check and fails later because a folder holds it, so the reason differs.
  // That folder is the one entry counted below.
  fs::create_directory(dir_ / "taken.csv");
  EXPECT_EQ(record(traces_, "taken.csv"), "!Failed to create file: taken.csv: Is a directory");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // nothing written
}

}  // namespace
}  // namespace qv
