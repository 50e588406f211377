// Opening each built-in example through File ▸ Open Example (load, replacing the open
// project, the follow-up with its port synchronisation), against parsing and loading
// the same text with load_project_json.
#include <imgui.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "control/action_handler/dispatch.h"
#include "control/action_handler/file_examples.h"
#include "model/project_file.h"
#include "ratio.h"
#include "view/app.h"

namespace {

using namespace qv;

// The application on a bare GUI context, built once.
App& app() {
  static ImGuiContext* const gui = ImGui::CreateContext();
  static App* const instance = new App(*gui);
  return *instance;
}

void BM_LoadExampleJson(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const std::string_view text = *builtin_example_text(index);
  for (auto _ : state) {
    Result<json::Value> root = json::parse(text);
    Result<Project> p = load_project_json(app().block_registry, std::move(*root));
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadExampleJson)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Apply(bench::warm_runs);

void BM_OpenExampleAction(benchmark::State& state) {
  const Action open{FileAction{FileAction::OpenExample{static_cast<std::uint64_t>(state.range(0))}}};
  for (auto _ : state) {
    app().project_names.clear();  // every run takes "untitled_1"
    dispatch_action(app(), open);
    benchmark::DoNotOptimize(app().project);
  }
}
BENCHMARK(BM_OpenExampleAction)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_OpenExampleAction/0"), bench::warm("BM_LoadExampleJson/0"), 1.5);
QV_RATIO(bench::warm("BM_OpenExampleAction/1"), bench::warm("BM_LoadExampleJson/1"), 1.5);
QV_RATIO(bench::warm("BM_OpenExampleAction/2"), bench::warm("BM_LoadExampleJson/2"), 1.5);
QV_RATIO(bench::warm("BM_OpenExampleAction/3"), bench::warm("BM_LoadExampleJson/3"), 1.5);
QV_RATIO(bench::warm("BM_OpenExampleAction/4"), bench::warm("BM_LoadExampleJson/4"), 1.5);

}  // namespace

QV_BENCH_MAIN()
