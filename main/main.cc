#include "main/main.h"

#include <exception>
#include <memory>
#include <utility>

#include "db/db.h"
#include "db/registry.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/logger.h"
#include "main/build_info.h"

namespace stamp {
namespace {

// The handle's release, registered the moment the handle exists and run as the entry returns.
//
// One-shot by construction: a destructor runs once, so the release is spent from the moment it
// starts and a failure raised inside Close can never start it again. It runs on a normal way out
// of the entry's scope only; should a failure ever unwind through it, it stays put, since no
// unrecovered failure runs the release. The destructor is noexcept(false) so that an unrecovered
// failure raised inside Close travels on to the task's guard, which reports it and ends the
// process with status 2; a noexcept destructor would turn it into std::terminate. It cannot meet
// a second exception in flight: it does nothing while one unwinds.
class DeferredClose {
 public:
  explicit DeferredClose(std::shared_ptr<db::DB> db)
      : db_(std::move(db)), uncaught_at_start_(std::uncaught_exceptions()) {}
  DeferredClose(const DeferredClose&) = delete;
  DeferredClose& operator=(const DeferredClose&) = delete;

  ~DeferredClose() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_at_start_) return;
    // Close's error is of no use to a process that is about to end.
    static_cast<void>(db_->Close());
  }

 private:
  const std::shared_ptr<db::DB> db_;  // Never null: registered only after a successful Open.
  const int uncaught_at_start_;
};

}  // namespace

void main() {
  // The report. A line whose write fails is not reported and stops nothing; a broken pipe on
  // standard output ends the process inside the write.
  static_cast<void>(log::Fprintln(*log::stdout_stream, "Version ...........: ", Version));
  static_cast<void>(log::Fprintln(*log::stdout_stream, "Git commit hash ...: ", GitCommitHash));
  static_cast<void>(log::Fprintln(*log::stdout_stream, "Build date/time ...: ", BuildDateTime));

  // The database handle: made without connecting, and released as the entry returns.
  std::shared_ptr<db::DB> handle;
  if (Error err = db::Open("sqlite3", "", &handle)) log::Fatal(err);
  DeferredClose release(std::move(handle));
}

}  // namespace stamp
