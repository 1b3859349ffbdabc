#include "main/main.h"

#include "main/build_info.h"

namespace stamp {

void main() {}

}  // namespace stamp
