// The stamp executable: its start-up list, then the entry.
#include <array>

#include "db/registry.h"
#include "db/sqlite/sqlite_driver.h"
#include "log/base/process.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "log/sigpipe.h"
#include "main/main.h"

namespace {

// In order: the broken-pipe handling before any component's start-up action, then each component
// after the components it uses.
constexpr std::array<stamp::log::StartupAction, 7> kStartup = {
    stamp::log::SetUpBrokenPipeSignal,
    stamp::log::InitStreams,
    stamp::log::InitFormatting,
    stamp::db::InitDatabaseLayer,
    stamp::log::InitStandardLogger,
    stamp::db::sqlite::InitSQLiteValues,
    stamp::db::sqlite::RegisterSQLiteDriver,
};

}  // namespace

int main() { stamp::log::RunProcess(kStartup, stamp::main); }
