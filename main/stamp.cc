// The stamp executable: its start-up list, then the entry.
#include <array>

#include "log/file.h"
#include "log/fmt.h"
#include "main/main.h"
#include "main/start.h"

namespace {

// In order, each after the components it uses.
constexpr std::array<stamp::StartupAction, 2> kStartup = {
    stamp::log::InitStreams,
    stamp::log::InitFormatting,
};

}  // namespace

int main() { stamp::RunProcess(kStartup, stamp::main); }
