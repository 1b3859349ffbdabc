// The stamp executable: its start-up list, then the entry.
#include <array>

#include "main/main.h"
#include "main/start.h"

namespace {

constexpr std::array<stamp::StartupAction, 0> kStartup = {};

}  // namespace

int main() { stamp::RunProcess(kStartup, stamp::main); }
