// A process whose start-up registers the "sqlite3" driver a second time, as two copies of the
// driver's start-up action in one list would. The second registration is an unrecovered failure,
// so the process ends with status 2 before its entry runs; the entry writes to standard output
// only to show that it never ran.
#include <array>

#include "db/registry.h"
#include "db/sqlite/sqlite_driver.h"
#include "log/base/process.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "log/sigpipe.h"

namespace {

void Entry() { (void)stamp::log::Fprintln(*stamp::log::stdout_stream, "entry ran"); }

constexpr std::array<stamp::log::StartupAction, 8> kStartup = {
    stamp::log::SetUpBrokenPipeSignal,
    stamp::log::InitStreams,
    stamp::log::InitFormatting,
    stamp::db::InitDatabaseLayer,
    stamp::log::InitStandardLogger,
    stamp::db::sqlite::InitSQLiteValues,
    stamp::db::sqlite::RegisterSQLiteDriver,
    stamp::db::sqlite::RegisterSQLiteDriver,
};

}  // namespace

int main() { stamp::log::RunProcess(kStartup, Entry); }
