// The entry of stamp: writes the build identification report to standard output, creates and
// releases the "sqlite3" database handle, and returns. Run once, after every start-up action.
#ifndef STAMP_MAIN_MAIN_H_
#define STAMP_MAIN_MAIN_H_

namespace stamp {

void main();

}  // namespace stamp

#endif  // STAMP_MAIN_MAIN_H_
