/* The floor for stamp's start-up: the same three writes of the report to standard output, then
 * exit_group, and nothing else. Built twice: plain, and with icu_refs.c and the link settings of
 * stamp, so that the difference to stamp is what stamp itself does at start-up. */
#include <unistd.h>

static const char kVersion[] = "Version ...........:  0.0.1\n";
static const char kCommit[] = "Git commit hash ...:  0123456789abcdef0123456789abcdef01234567\n";
static const char kBuilt[] = "Build date/time ...:  20261212T133000Z\n";

int main(void) {
  /* Like stamp, the results of the writes are not looked at. */
  (void)!write(1, kVersion, sizeof kVersion - 1);
  (void)!write(1, kCommit, sizeof kCommit - 1);
  (void)!write(1, kBuilt, sizeof kBuilt - 1);
  _exit(0);
}
