// Runs the registered Google benchmarks and prints, for each pair declared with
// QV_RATIO, the time of one as a multiple of the other measured in the same run:
//
//   ratio {measured} / {reference} = {ratio} (aim <= {aim})[  ABOVE AIM]
//
// A benchmark that cannot run (it reports an error, or a declared pair has no time)
// prints "cannot run: {what}" and the process exits with status 1, so a missing figure
// never passes unnoticed. scripts/bench gathers these lines from every benchmark.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::bench {

struct RatioSpec {
  std::string measured;
  std::string reference;
  double aim;  // the ratio we aim to stay below
};

inline std::vector<RatioSpec>& ratio_specs() {
  static std::vector<RatioSpec> specs;
  return specs;
}

inline int declare_ratio(std::string measured, std::string reference, double aim) {
  ratio_specs().push_back({std::move(measured), std::move(reference), aim});
  return 0;
}

// ---- Warm runs ------------------------------------------------------------------------
// For work whose single run is long, or whose first run is not like the others: one
// untimed warm-up of at least 0.1 s, then `Runs` timed repetitions (four by default), of
// which the fastest counts (page faults, cold caches and a busy neighbour only ever add
// time). Apply with BENCHMARK(…)->Apply(warm_runs); name the pair in QV_RATIO with
// warm("BM_Name[/args]").
inline constexpr const char* kWarmStatistic = "fastest_warm_run";

inline double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

template <int Runs>
void warm_runs_of(benchmark::internal::Benchmark* b) {
  b->MinWarmUpTime(0.1)->Repetitions(Runs)->ComputeStatistics(kWarmStatistic, fastest)->ReportAggregatesOnly();
}
inline void warm_runs(benchmark::internal::Benchmark* b) { warm_runs_of<4>(b); }

inline std::string warm(std::string_view name) { return std::string(name) + " warm"; }

// ---- One core ---------------------------------------------------------------------------
// Keeps this thread, and the threads and processes it starts, on the core it runs on now,
// so that both sides of a ratio run on the same core. On a shared host the cores are not
// alike: their neighbours differ, and interpreter-like code can slow down by 40 % on one
// core where a tight arithmetic loop does not, which made a ratio depend on where the
// scheduler put each side. For single-threaded benchmarks only.
inline void stay_on_this_core() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) {
        errors[r.run_name.function_name] = r.error_message;
        continue;
      }
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      if (r.aggregate_name == kWarmStatistic) {
        const std::string& args = r.run_name.args;
        times[warm(r.run_name.function_name + (args.empty() ? "" : "/" + args))] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, std::string> errors;  // function name → message
};

inline bool filtered(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--benchmark_filter")) return true;
  return false;
}

// Reasons are printed after the tables, on the standard output like the ratios.
inline int cannot_run(const std::set<std::string>& reasons) {
  for (const std::string& r : reasons) std::printf("cannot run: %s\n", r.c_str());
  std::fflush(stdout);
  return reasons.empty() ? 0 : 1;
}

// `failures` are reasons found before the benchmarks ran (a missing tool, results that
// do not agree); they too make the run fail.
inline int run_with_ratios(int argc, char** argv, std::set<std::string> failures = {}) {
  const bool subset = filtered(argc, argv);
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, message] : reporter.errors) failures.insert(name + ": " + message);
  if (ran == 0 && !subset) failures.insert("no benchmark ran");
  for (const auto& s : ratio_specs()) {
    auto m = reporter.times.find(s.measured);
    auto r = reporter.times.find(s.reference);
    if (m == reporter.times.end() || r == reporter.times.end() || r->second <= 0) {
      if (!subset && reporter.errors.empty())
        failures.insert("no time for ratio " + s.measured + " / " + s.reference);
      continue;
    }
    const double ratio = m->second / r->second;
    std::printf("ratio %s / %s = %.2f (aim <= %.2f)%s\n", s.measured.c_str(), s.reference.c_str(), ratio, s.aim,
                ratio <= s.aim ? "" : "  ABOVE AIM");
  }
  benchmark::Shutdown();
  return cannot_run(failures);
}

}  // namespace qv::bench

#define QV_RATIO_CONCAT2(a, b) a##b
#define QV_RATIO_CONCAT(a, b) QV_RATIO_CONCAT2(a, b)
#define QV_RATIO(measured, reference, aim) \
  static int QV_RATIO_CONCAT(qv_ratio_, __LINE__) = ::qv::bench::declare_ratio(measured, reference, aim)
#define QV_BENCH_MAIN() \
  int main(int argc, char** argv) { return ::qv::bench::run_with_ratios(argc, argv); }
