// The stamp executable: its start-up list, then the entry.
#include <array>

#include "db/registry.h"
#include "db/sqlite/sqlite_driver.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "main/main.h"
#include "main/start.h"

namespace {

// In order, each after the components it uses. RunProcess sets up the broken-pipe signal first.
constexpr std::array<stamp::StartupAction, 6> kStartup = {
    stamp::log::InitStreams,
    stamp::log::InitFormatting,
    stamp::db::InitDatabaseLayer,
    stamp::log::InitStandardLogger,
    stamp::db::sqlite::InitSQLiteValues,
    stamp::db::sqlite::RegisterSQLiteDriver,
};

}  // namespace

int main() { stamp::RunProcess(kStartup, stamp::main); }
