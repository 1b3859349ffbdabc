// stamp with no driver registered: the same start-up list and entry as stamp, less the SQLite
// driver's two actions, so that opening the "sqlite3" handle fails for real. Built for the tests.
#include <array>

#include "db/registry.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "main/main.h"
#include "main/start.h"

namespace {

constexpr std::array<stamp::StartupAction, 4> kStartup = {
    stamp::log::InitStreams,
    stamp::log::InitFormatting,
    stamp::db::InitDatabaseLayer,
    stamp::log::InitStandardLogger,
};

}  // namespace

int main() { stamp::RunProcess(kStartup, stamp::main); }
