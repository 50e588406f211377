// Runs the registered Google benchmarks and prints, for each pair declared with
// QV_RATIO, the time of one as a multiple of the other measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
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

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

inline int run_with_ratios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& s : ratio_specs()) {
    auto m = reporter.times.find(s.measured);
    auto r = reporter.times.find(s.reference);
    if (m == reporter.times.end() || r == reporter.times.end() || r->second <= 0) continue;
    const double ratio = m->second / r->second;
    std::printf("ratio %s / %s = %.2f (aim <= %.2f)%s\n", s.measured.c_str(), s.reference.c_str(), ratio, s.aim,
                ratio <= s.aim ? "" : "  ABOVE AIM");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv::bench

#define QV_RATIO_CONCAT2(a, b) a##b
#define QV_RATIO_CONCAT(a, b) QV_RATIO_CONCAT2(a, b)
#define QV_RATIO(measured, reference, aim) \
  static int QV_RATIO_CONCAT(qv_ratio_, __LINE__) = ::qv::bench::declare_ratio(measured, reference, aim)
#define QV_BENCH_MAIN() \
  int main(int argc, char** argv) { return ::qv::bench::run_with_ratios(argc, argv); }
