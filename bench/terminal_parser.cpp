// The terminal parser on 10 MB of cargo-like output (colour sequences, progress lines
// that overwrite each other), fed in the 4096-byte chunks the process runner sends,
// against splitting the same text at line feeds into strings.
#include <string>
#include <string_view>
#include <vector>

#include "ratio.h"
#include "service/terminal_parser.h"

namespace {

constexpr std::size_t k_chunk = 4096;

// The text is built once, on the first call, and the same string is handed out afterwards, so both
// benchmarks read identical bytes.
const std::string& cargo_log() {
  static const std::string text = [] {
    std::string s;
    // The size is tested before each record, so the text runs slightly past 10,000,000 bytes and
    // ends with a whole record.
    for (int i = 0; s.size() < 10'000'000; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 5) {
        case 0:
          s += "\x1b[0m\x1b[0m\x1b[1m\x1b[32m   Compiling\x1b[0m\x1b[0m crate_" + n + " v0.1." + n + "\n";
          break;
        // This record ends in a carriage return, not a line feed, so the warning of the next case
        // lands on the same line: five records make four line feeds.
        case 1:
          s += "\x1b[1m\x1b[36m    Building\x1b[0m [=======>             ] " + n + "/9999: crate_" + n + "\r";
          break;
        case 2:
          s += "\x1b[0m\x1b[1m\x1b[33mwarning\x1b[0m\x1b[0m\x1b[1m: unused variable: `value_" + n + "`\x1b[0m\n";
          break;
        case 3:
          s += "\x1b[0m\x1b[1m\x1b[38;5;12m  --> \x1b[0m\x1b[0msrc/main.rs:" + n + ":9\n";
          break;
        case 4: s += "    let value_" + n + " = read_adc(&mut adc, &mut pin_" + n + ");\n"; break;
      }
    }
    return s;
  }();
  return text;
}

// Made before any timing starts.
const std::string& k_log = cargo_log();

void BM_SplitLines(benchmark::State& state) {
  const std::string_view text = k_log;
  for (auto _ : state) {
    std::vector<std::string> lines;
    // The step past the line feed ends the loop: for "a\n" start becomes 2, the size, and no empty
    // last string is added. Without a final line feed the rest of the text becomes the last
    // string.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);

void BM_TerminalParser(benchmark::State& state) {
  const std::string_view text = k_log;
  for (auto _ : state) {
    qv::TerminalParser parser;
    // Kept outside the chunk loop because 4096-byte cuts fall in the middle of lines: each feed
    // gets the line as the one before left it. Whatever is still in it after the last chunk is not
    // added to the lines.
    qv::TerminalLine current;
    std::vector<qv::TerminalLine> lines;
    for (std::size_t at = 0; at < text.size(); at += k_chunk)
      for (auto& line : parser.feed(text.substr(at, k_chunk), current)) lines.push_back(std::move(line));
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_TerminalParser)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_TerminalParser", "BM_SplitLines", 4.0);

}  // namespace

QV_BENCH_MAIN()
