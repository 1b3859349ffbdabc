/*
 * Keeps, for each benchmark function and thread count, the real time and counters of its median
 * aggregate when repetitions ran, else of its last plain run, and passes every run on to the
 * console table. Ns and Counter read these figures back once RunAndSummarize has run all
 * benchmarks.
 */
#include "bench/support/summary.h"

#include <cstdio>

namespace stamp::bench {
namespace {

// With threads 8, "BM_ConnPutConn" becomes "BM_ConnPutConn/8", keeping the 1- and 8-thread runs
// apart.
std::string Key(const std::string& name, int threads) {
  return name + "/" + std::to_string(threads);
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) continue;
    Figures& f = figures_[Key(run.run_name.function_name, static_cast<int>(run.threads))];
    // A stored median stays against any later plain run of the same key.
    if (f.median && !median) continue;
    f.ns = run.GetAdjustedRealTime();
    // Cleared so that no counter of an earlier run outlives it.
    f.counters.clear();
    for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
    f.median = median;
  }
  ConsoleReporter::ReportRuns(runs);
}

const SummaryReporter::Figures* SummaryReporter::Find(const std::string& name, int threads) const {
  const auto it = figures_.find(Key(name, threads));
  return it == figures_.end() ? nullptr : &it->second;
}

double SummaryReporter::Ns(const std::string& name, int threads) const {
  const Figures* f = Find(name, threads);
  return f == nullptr ? 0 : f->ns;
}

double SummaryReporter::Counter(const std::string& name, const std::string& counter, double missing,
                                int threads) const {
  const Figures* f = Find(name, threads);
  if (f == nullptr) return missing;
  const auto it = f->counters.find(counter);
  return it == f->counters.end() ? missing : it->second;
}

void PrintRatio(const char* what, double ns, double baseline_ns) {
  // Ns gives 0 for a benchmark that did not run, so such a pair prints nothing instead of dividing
  // by zero.
  if (ns > 0 && baseline_ns > 0) {
    std::printf("%s: %.3f (%.1f ns against %.1f ns)\n", what, ns / baseline_ns, ns, baseline_ns);
  }
}

int RunAndSummarize(int argc, char** argv, void (*summary)(const SummaryReporter&)) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace stamp::bench
