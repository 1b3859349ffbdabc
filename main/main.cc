#include "main/main.h"

#include "log/file.h"
#include "log/fmt.h"
#include "main/build_info.h"

namespace stamp {

void main() {
  // The report. A line whose write fails is not reported and stops nothing; a broken pipe on
  // standard output ends the process inside the write.
  static_cast<void>(log::Fprintln(*log::Stdout, "Version ...........: ", Version));
  static_cast<void>(log::Fprintln(*log::Stdout, "Git commit hash ...: ", GitCommitHash));
  static_cast<void>(log::Fprintln(*log::Stdout, "Build date/time ...: ", BuildDateTime));

  // The database handle: created for the "sqlite3" driver and released on return.
}

}  // namespace stamp
