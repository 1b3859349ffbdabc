// The local zone's costs against the C library's, in the same run, for Europe/Berlin:
// - loading the zone (reading the zone file and building the zone) against tzset() reading the
//   same zone data;
// - the date and time of an instant (OffsetAt and ToCivil) against localtime_r, for instants in
//   2024-2025 (found among the zone's transitions) and in 2060-2061 (after the last transition,
//   where the footer rule decides).
//
// Prints, after Google Benchmark's table, the ratio of each pair's times per call, taken from
// the medians when repetitions ran. Run: bench/zone_bench [--benchmark_repetitions=N]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/summary.h"
#include "benchmark/benchmark.h"
#include "log/zone/civil_time.h"
#include "log/zone/zone.h"
#include "log/zone/zone_source.h"

namespace {

using stamp::log::Zone;

constexpr char kZone[] = "Europe/Berlin";
constexpr int64_t k2024 = 1704067200;
constexpr int64_t k2060 = 2840140800;

std::vector<int64_t> Instants(int64_t from) {
  // Two years in steps of a little over 17 hours, so that every hour and season comes up.
  std::vector<int64_t> v;
  v.reserve(1024);
  for (int i = 0; i < 1024; ++i) v.push_back(from + int64_t{i} * 61603);
  return v;
}

std::unique_ptr<const Zone> Load() {
  static const stamp::log::ZoneSources sources = stamp::log::DefaultZoneSources();
  return stamp::log::LoadLocalZone(kZone, sources);
}

void BM_LoadZone(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<const Zone> z = Load();
    if (z == nullptr) state.SkipWithError("Europe/Berlin not found");
    benchmark::DoNotOptimize(z.get());
  }
}
BENCHMARK(BM_LoadZone);

void BM_LibcLoadZone(benchmark::State& state) {
  // The C library skips the read when "TZ" names the zone it already has, or the same file as
  // last time; alternating between the zone file and a copy of it makes every tzset() read one.
  char dir[] = "/tmp/zone_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string original = std::string("/usr/share/zoneinfo/") + kZone;
  const std::string copy = std::string(dir) + "/zone";
  {
    std::ifstream in(original, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
  }
  const std::string names[] = {original, copy};
  int i = 0;
  for (auto _ : state) {
    setenv("TZ", names[i ^= 1].c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
    tzset();
  }
  unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): one thread
  tzset();
  std::remove(copy.c_str());
  rmdir(dir);
}
BENCHMARK(BM_LibcLoadZone);

void ZoneTime(benchmark::State& state, int64_t from) {
  const std::unique_ptr<const Zone> z = Load();
  if (z == nullptr) {
    state.SkipWithError("Europe/Berlin not found");
    return;
  }
  const std::vector<int64_t> instants = Instants(from);
  size_t i = 0;
  for (auto _ : state) {
    const int64_t t = instants[i++ & 1023];
    stamp::log::CivilTime c = stamp::log::ToCivil(t, z->OffsetAt(t));
    benchmark::DoNotOptimize(c);
  }
}

void LibcTime(benchmark::State& state, int64_t from) {
  setenv("TZ", kZone, 1);  // NOLINT(concurrency-mt-unsafe): one thread
  tzset();
  const std::vector<int64_t> instants = Instants(from);
  size_t i = 0;
  for (auto _ : state) {
    const time_t t = static_cast<time_t>(instants[i++ & 1023]);
    tm out;
    localtime_r(&t, &out);
    benchmark::DoNotOptimize(out);
  }
  unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): one thread
  tzset();
}

void BM_ZoneTime2024(benchmark::State& state) { ZoneTime(state, k2024); }
void BM_LibcTime2024(benchmark::State& state) { LibcTime(state, k2024); }
void BM_ZoneTime2060(benchmark::State& state) { ZoneTime(state, k2060); }
void BM_LibcTime2060(benchmark::State& state) { LibcTime(state, k2060); }
BENCHMARK(BM_ZoneTime2024);
BENCHMARK(BM_LibcTime2024);
BENCHMARK(BM_ZoneTime2060);
BENCHMARK(BM_LibcTime2060);

}  // namespace

int main(int argc, char** argv) {
  return stamp::bench::RunAndSummarize(argc, argv, [](const stamp::bench::SummaryReporter& r) {
    using stamp::bench::PrintRatio;
    PrintRatio("zone load / tzset", r.Ns("BM_LoadZone"), r.Ns("BM_LibcLoadZone"));
    PrintRatio("date and time 2024 / localtime_r", r.Ns("BM_ZoneTime2024"),
               r.Ns("BM_LibcTime2024"));
    PrintRatio("date and time 2060 / localtime_r", r.Ns("BM_ZoneTime2060"),
               r.Ns("BM_LibcTime2060"));
  });
}
