// The database handle's costs against baselines measured in the same run:
//
// - a conn/putConn cycle that reuses an idle connection, at 1 and 8 threads, against a
//   mutex-guarded vector used as a stack (pop the last, push it back) at the same thread counts;
// - OpenDB followed by Close against creating and detaching an empty std::thread, the cost that
//   OpenDB's connection-opener task brings with it.
//
// The connector is a fake that opens a connection in memory; the pool is warmed so that the
// cycles never open one. Prints, after Google Benchmark's table, the ratio of each pair of
// medians and OpenDB+Close per second. Run: build/bench/db_bench [--benchmark_repetitions=N]

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/summary.h"
#include "benchmark/benchmark.h"
#include "db/context.h"
#include "db/db.h"
#include "db/driver.h"

namespace {

using stamp::Error;
using stamp::db::Background;
using stamp::db::ConnPolicy;
using stamp::db::DB;
using stamp::db::driverConn;

constexpr int kMaxThreads = 8;

class MemConn final : public stamp::db::Conn {
 public:
  Error Begin(std::unique_ptr<stamp::db::Tx>*) override { return Error(); }
  Error Close() override { return Error(); }
  Error Prepare(std::string_view, std::unique_ptr<stamp::db::Stmt>*) override { return Error(); }
};

class MemConnector final : public stamp::db::Connector {
 public:
  Error Connect(stamp::db::Context&, std::unique_ptr<stamp::db::Conn>* conn) override {
    *conn = std::make_unique<MemConn>();
    return Error();
  }
  std::shared_ptr<stamp::db::Driver> Driver() override { return nullptr; }
};

// One handle for all cycle runs, with as many idle connections as threads, so that every conn
// finds one. Never closed: the process ends with it.
DB& WarmPool() {
  static DB* const db =
      [] {
        std::shared_ptr<DB> handle = OpenDB(std::make_shared<MemConnector>());
        handle->SetMaxIdleConnsForTesting(kMaxThreads);
        std::vector<std::shared_ptr<driverConn>> out(kMaxThreads);
        for (auto& dc : out) {
          if (!handle->conn(*Background(), ConnPolicy::kOpenNew, &dc).ok()) {
            std::fputs("db_bench: the fake connector failed\n", stderr);
            std::abort();
          }
        }
        for (auto& dc : out) handle->putConn(dc, Error(), false);
        return new std::shared_ptr<DB>(std::move(handle));
      }()
          ->get();
  return *db;
}

// The baseline's stack: a vector of shared objects behind a mutex, as warm as the pool.
struct Stack {
  std::mutex mu;
  std::vector<std::shared_ptr<int>> items;
};

Stack& WarmStack() {
  static Stack* const stack = [] {
    auto* s = new Stack;
    for (int i = 0; i < kMaxThreads; ++i) s->items.push_back(std::make_shared<int>(i));
    return s;
  }();
  return *stack;
}

void BM_StackPopPush(benchmark::State& state) {
  Stack& s = WarmStack();
  for (auto _ : state) {
    std::shared_ptr<int> item;
    {
      std::lock_guard<std::mutex> l(s.mu);
      item = std::move(s.items.back());
      s.items.pop_back();
    }
    benchmark::DoNotOptimize(item.get());
    {
      std::lock_guard<std::mutex> l(s.mu);
      s.items.push_back(std::move(item));
    }
  }
}
BENCHMARK(BM_StackPopPush)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

void BM_ConnPutConn(benchmark::State& state) {
  DB& db = WarmPool();
  stamp::db::Context& ctx = *Background();
  for (auto _ : state) {
    std::shared_ptr<driverConn> dc;
    if (!db.conn(ctx, ConnPolicy::kIdleFirst, &dc).ok()) {
      state.SkipWithError("conn failed");
      break;
    }
    db.putConn(dc, Error(), false);
  }
}
BENCHMARK(BM_ConnPutConn)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

void BM_ThreadCreateDetach(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).detach();
}
BENCHMARK(BM_ThreadCreateDetach)->UseRealTime();

void BM_OpenDBClose(benchmark::State& state) {
  auto connector = std::make_shared<MemConnector>();
  for (auto _ : state) {
    std::shared_ptr<DB> db = OpenDB(connector);
    Error err = db->Close();
    benchmark::DoNotOptimize(err.ok());
  }
}
BENCHMARK(BM_OpenDBClose)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return stamp::bench::RunAndSummarize(argc, argv, [](const stamp::bench::SummaryReporter& r) {
    for (int threads : {1, kMaxThreads}) {
      const std::string what =
          "conn+putConn / mutex-guarded stack, " + std::to_string(threads) + " thread(s)";
      stamp::bench::PrintRatio(what.c_str(), r.Ns("BM_ConnPutConn", threads),
                               r.Ns("BM_StackPopPush", threads));
    }
    const double open_close_ns = r.Ns("BM_OpenDBClose");
    stamp::bench::PrintRatio("OpenDB+Close / std::thread create+detach", open_close_ns,
                             r.Ns("BM_ThreadCreateDetach"));
    if (open_close_ns > 0) std::printf("OpenDB+Close per second: %.0f\n", 1e9 / open_close_ns);
  });
}
