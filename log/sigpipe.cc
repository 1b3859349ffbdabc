#include "log/sigpipe.h"

namespace stamp::log {

void SetUpBrokenPipeSignal() {}

}  // namespace stamp::log
