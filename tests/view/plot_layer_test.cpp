// A plot keeps its lines, decimated and rasterised in its layer, only while what they
// show is unchanged: the frame after a change equals the frame of a plot drawn afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "simulation/engine/simulation.h"
#include "view/plot.h"
#include "view/screen.h"
#include "view/test_window.h"

namespace qv {
namespace {

// Draws plots into a real window and judges them by the pixels read back. One test draws a plot
// under a lasting id, changes one of the inputs gathered here, and compares the result with the
// same inputs under an id not used before. The other draws a 0/1 trace at several sample counts
// and line widths and searches the pixels around each dip for ink near the 0 row.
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
    // Values stay between -1 and 1.2, so the sine and its negated copy both fit the locked y range
    // of -1.5 to 1.5.
    samples.push_back({t, std::sin(3 * t) + 0.05 * static_cast<double>(i % 5)});
  }
  return samples;
}

// Pixels are read after rendering and before presenting. `s.samples` must not exceed the size of
// `store`, since the span over it is not checked.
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
         // The values change in place, so count, window and size stay equal and the raised
         // revision is the only other input that differs.
         for (TraceSample& sample : data) sample.value = -sample.value;
         ++s.revision;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Shown shown;
    const std::vector<TraceSample> original = store;
    // The first frame lets the plot build what it keeps; the second is the one compared.
    frame(w, "kept", shown, store);
    const IconImage before = frame(w, "kept", shown, store);
    c.change(shown, store);
    const IconImage after = frame(w, "kept", shown, store);
    // The label serves as a new plot id, so nothing kept under "kept" can reach this picture.
    frame(w, c.label, shown, store);
    const IconImage fresh = frame(w, c.label, shown, store);
    // The change must be visible; otherwise a stale picture would also equal the fresh one.
    EXPECT_NE(before.rgba, after.rgba);
    EXPECT_TRUE(after.rgba == fresh.rgba);
    store = original;
  }
}

// A 0/1 trace that drops to 0 for one sample every 0.52 s: every dip is drawn down to
// the 0 line, however steep its sides (a miter join of two near-opposite segments
// tapers the stroke to nothing at the tip).
TEST(PlotLayer, AOneSampleDipReachesTheValueItDropsTo) {
  auto opened = test::open_test_window({.title = "plot dips", .width = 800, .height = 500, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  Window& w = *opened->window;
  const ImU32 ink = IM_COL32(31, 119, 180, 255);
  for (const std::size_t samples : {1001u, 601u, 201u}) {
    for (const float width : {1.0f, 1.5f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << samples << " samples, width " << width);
      // The samples span 0 to 10 s with both ends included: 1001 give a step of 0.01 s, 201 give
      // 0.05 s.
      const double dt = 10.0 / static_cast<double>(samples - 1);
      std::vector<TraceSample> store;
      std::vector<double> dips;
      double next_dip = 1.5;
      for (std::size_t i = 0; i < samples; ++i) {
        const double t = dt * static_cast<double>(i);
        double v = t < 1 ? 0 : 1;
        if (t >= next_dip) {
          v = 0;
          // Keeps the sample's own time, not the scheduled one: with a 0.05 s step the dip due at
          // 2.02 falls on the sample at 2.05. The schedule advances from itself, so this rounding
          // does not add up.
          dips.push_back(t);
          next_dip += 0.52;
        }
        store.push_back({t, v});
      }
      IconImage shot;
      for (int f = 0; f < 2; ++f) {
        w.begin_frame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 500));
        ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration);
        PlotSpec spec;
        spec.size = ImVec2(760, 400);
        spec.x.lock = {{0, 10}};
        spec.y.lock = {{-0.25, 1.25}};
        spec.legend = false;
        // All combinations share the id "dips", so each needs its own revision: 1001 samples at
        // width 1.5 give 10013.
        spec.data_revision = samples * 10 + static_cast<std::size_t>(width * 2);
        spec.lines.push_back({"dips", PointView(std::span<const TraceSample>(store), &TraceSample::time,
                                                &TraceSample::value),
                              ink, width, false, std::nullopt, true});
        const PlotResult plot = show_plot("dips", spec);
        ImGui::End();
        w.render();
        shot = w.read_pixels();
        w.present();
        if (f == 0) continue;
        // The line's own pixels: blue well above the red of the white or grey behind.
        const auto inked = [&](int x, int y) {
          const std::uint8_t* p = test::pixel(shot, static_cast<float>(x), static_cast<float>(y));
          // The full ink differs by 180 - 31 = 149, so an antialiased pixel counts from roughly
          // half coverage.
          return p[2] > p[0] + 70;
        };
        const AxisMap& xs = plot.x;
        const AxisMap& ys = plot.y;
        const int zero = static_cast<int>(std::lround(ys.to_screen(0.0)));
        const int one = static_cast<int>(std::lround(ys.to_screen(1.0)));
        for (const double t : dips) {
          const int cx = static_cast<int>(std::lround(xs.to_screen(t)));
          // Rows grow downwards, so the lowest ink has the largest y; -1 remains if none is found,
          // which fails the check.
          int lowest = -1;
          for (int x = cx - 3; x <= cx + 3; ++x)
            for (int y = one; y <= zero + 3; ++y)
              if (inked(x, y)) lowest = std::max(lowest, y);
          EXPECT_GE(lowest, zero - 1) << "the dip at " << t << " s stops at row " << lowest << " above the 0 row "
                                      << zero;
        }
      }
      if (samples == 1001 && width == 1.5f) test::save_screenshot(shot, "plot_one_sample_dips.png");
    }
  }
}

}  // namespace
}  // namespace qv
