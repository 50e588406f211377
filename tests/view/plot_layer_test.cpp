// A plot keeps its lines, decimated and rasterised in its layer, only while what they
// show is unchanged: the frame after a change equals the frame of a plot drawn afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "simulation/engine/simulation.h"
#include "view/test_window.h"
#include "view/plot.h"

namespace qv {
namespace {

struct Shown {
  double window_start = 0, window_end = 60;
  std::size_t samples = 40'000;  // of the store, from its start
  ImVec2 size{600, 300};
  std::uint64_t revision = 1;
};

// A noisy sine at 1 kHz, denser than the plot's pixel columns.
std::vector<TraceSample> dense_sine(std::size_t n) {
  std::vector<TraceSample> samples;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 1e-3 * static_cast<double>(i);
    samples.push_back({t, std::sin(3 * t) + 0.05 * static_cast<double>(i % 5)});
  }
  return samples;
}

IconImage frame(Window& w, const char* id, const Shown& s, const std::vector<TraceSample>& store) {
  w.begin_frame();
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::SetNextWindowSize(ImVec2(700, 400));
  ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration);
  PlotSpec spec;
  spec.size = s.size;
  spec.x.lock = {{s.window_start, s.window_end}};
  spec.y.lock = {{-1.5, 1.5}};
  spec.legend = false;
  spec.data_revision = s.revision;
  const PointView points(std::span(store.data(), s.samples), &TraceSample::time, &TraceSample::value);
  spec.lines.push_back({"sine", points, IM_COL32(31, 119, 180, 255), 1.5f, false, std::nullopt, true});
  show_plot(id, spec);
  ImGui::End();
  w.render();
  IconImage shot = w.read_pixels();
  w.present();
  return shot;
}

TEST(PlotLayer, RedrawsWhenWhatTheLinesShowChanges) {
  auto opened = test::open_test_window({.title = "plot layer", .width = 800, .height = 500, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  Window& w = *opened->window;
  std::vector<TraceSample> store = dense_sine(60'000);
  const struct {
    const char* label;
    std::function<void(Shown&, std::vector<TraceSample>&)> change;
  } cases[] = {
      {"a moved window", [](Shown& s, auto&) { s.window_start = 5; }},
      {"a grown series", [](Shown& s, auto&) { s.samples = 60'000; }},
      {"a changed size", [](Shown& s, auto&) { s.size.x = 500; }},
      {"new data of the same count", [](Shown& s, auto& data) {
         for (TraceSample& sample : data) sample.value = -sample.value;
         ++s.revision;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Shown shown;
    const std::vector<TraceSample> original = store;
    frame(w, "kept", shown, store);
    const IconImage before = frame(w, "kept", shown, store);
    c.change(shown, store);
    const IconImage after = frame(w, "kept", shown, store);
    frame(w, c.label, shown, store);
    const IconImage fresh = frame(w, c.label, shown, store);
    EXPECT_NE(before.rgba, after.rgba);
    EXPECT_TRUE(after.rgba == fresh.rgba);
    store = original;
  }
}

}  // namespace
}  // namespace qv
