// The closing summary of a benchmark executable: ratios against a baseline measured in the same
// run, printed after Google Benchmark's table.
//
// RunAndSummarize runs the benchmarks the command line selects (e.g. --benchmark_repetitions=N)
// with a SummaryReporter, which prints the console table as usual and keeps, for each benchmark
// and thread count, the figures of the median when repetitions ran, else those of the last run.
// The summary function then reads them and prints its lines. One thread.
#ifndef STAMP_BENCH_SUPPORT_SUMMARY_H_
#define STAMP_BENCH_SUPPORT_SUMMARY_H_

#include <map>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace stamp::bench {

class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // The real time of one iteration in nanoseconds of the benchmark with this function name, or 0
  // when it did not run.
  double Ns(const std::string& name, int threads = 1) const;

  // The value of the benchmark's counter, or missing when there is none.
  double Counter(const std::string& name, const std::string& counter, double missing = 0,
                 int threads = 1) const;

 private:
  struct Figures {
    double ns = 0;
    std::map<std::string, double> counters;
    bool median = false;
  };
  const Figures* Find(const std::string& name, int threads) const;

  std::map<std::string, Figures> figures_;  // by function name and thread count
};

// Prints "what: ratio (ns ns against baseline ns)" when both times are known.
void PrintRatio(const char* what, double ns, double baseline_ns);

// Runs the benchmarks, then summary. Returns main's exit status.
int RunAndSummarize(int argc, char** argv, void (*summary)(const SummaryReporter&));

}  // namespace stamp::bench

#endif  // STAMP_BENCH_SUPPORT_SUMMARY_H_
