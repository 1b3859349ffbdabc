// stamp with no driver registered: the same start-up list and entry as stamp, less the SQLite
// driver's two actions, so that opening the "sqlite3" handle fails for real. Built for the tests.
#include <array>

#include "db/registry.h"
#include "log/base/process.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "log/sigpipe.h"
#include "main/main.h"

namespace {

constexpr std::array<stamp::log::StartupAction, 5> kStartup = {
    stamp::log::SetUpBrokenPipeSignal, stamp::log::InitStreams,        stamp::log::InitFormatting,
    stamp::db::InitDatabaseLayer,      stamp::log::InitStandardLogger,
};

}  // namespace

int main() { stamp::log::RunProcess(kStartup, stamp::main); }
