// Reading symbol primitives and parameter values through the typed record layer,
// against nlohmann::json's bare parse of the same text.
#include <random>
#include <string>

#include "base/json.h"
#include "model/parameter.h"
#include "model/primitives/primitive.h"
#include "ratio.h"

namespace {

const std::string& corpus() {
  static const std::string text = [] {
    // The fixed seed gives the same sequence of random numbers in every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-50, 50);
    std::string s = "[";
    for (int i = 0; i < 20000; ++i) {
      if (i) s += ",\n";
      auto f = [&] { return std::to_string(pos(rng)); };
      // Six record shapes in turn. 20,000 is 3,333 rounds of six and two more, so the first two
      // shapes occur 3,334 times and the others 3,333 times.
      switch (i % 6) {
        case 0:
          s += R"({"type": "Rect", "center_offset": [)" + f() + ", " + f() +
               R"(], "width": 15, "height": 10, "corner_radius": 1.5, "stroke_width": 0.3, "stroke_color": [20, 20, 20, 255], "fill_color": [245, 245, 245, 255]})";
          break;
        case 1:
          // The offset is an object with x and y here, where the Rect above has an array, so both
          // spellings are read.
          s += R"({"type": "Text", "center_offset": {"x": )" + f() + R"(, "y": )" + f() +
               R"(}, "content": "$label", "size": 0.8, "align": "Left"})";
          break;
        case 2:
          s += R"({"type": "Input", "center_offset": [-10, )" + f() +
               R"(], "name": "in1", "signal_type": "Float", "name_visible": false, "direction": "Right"})";
          break;
        case 3: s += R"(["Line", [0, 0], [)" + f() + R"(, 5], 0.3, null, false])"; break;
        case 4: s += R"({"type": "Float", "value": )" + f() + "}"; break;
        // The delimiter x is needed because the text itself holds a closing parenthesis followed
        // by a quote, which would end a plain raw string early.
        case 5: s += R"x({"type": "String", "value": "Immediate (grouped)"})x"; break;
      }
    }
    return s + "]";
  }();
  return text;
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(corpus());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_TypedRead(benchmark::State& state) {
  for (auto _ : state) {
    // The parse is timed here as well, so the ratio covers parsing plus the typed reads.
    auto v = qv::json::parse(corpus());
    std::size_t read = 0;
    for (const auto& e : v->get_ref<const qv::json::Array&>()) {
      // Only the Float and String records carry a "value" key, 6,666 in all. The other 13,334,
      // including the Line records, which are arrays, are read as primitives.
      if (e.is_object() && e.contains("value"))
        read += qv::read_parameter_value(e).ok();
      else
        read += qv::read_primitive(e).ok();
    }
    // Must equal the record count in corpus(); change both together.
    if (read != 20000) state.SkipWithError("a record failed to read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_TypedRead", "BM_NlohmannParse", 2.0);

}  // namespace

QV_BENCH_MAIN()
