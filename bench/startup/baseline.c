/* The floor for stamp's start-up: the same three writes of the report to standard output, then
 * exit_group, and nothing else. Built several times (CMakeLists.txt): plain, and with icu_refs.c
 * and the link settings of stamp, so that the difference to stamp is what stamp itself does at
 * start-up. With STARTUP_WAITING_THREAD it also starts one thread that waits for a signal that
 * never comes, as stamp's connection-opener thread does, to show what creating a thread costs. */
#include <unistd.h>

#ifdef STARTUP_WAITING_THREAD
#include <pthread.h>

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
static int signalled;

static void* Wait(void* arg) {
  pthread_mutex_lock(&mu);
  while (!signalled) pthread_cond_wait(&cv, &mu);
  pthread_mutex_unlock(&mu);
  return arg;
}
#endif

static const char kVersion[] = "Version ...........:  0.0.1\n";
static const char kCommit[] = "Git commit hash ...:  0123456789abcdef0123456789abcdef01234567\n";
static const char kBuilt[] = "Build date/time ...:  20261212T133000Z\n";

int main(void) {
  /* Like stamp, the results of the writes are not looked at. */
  (void)!write(1, kVersion, sizeof kVersion - 1);
  (void)!write(1, kCommit, sizeof kCommit - 1);
  (void)!write(1, kBuilt, sizeof kBuilt - 1);
#ifdef STARTUP_WAITING_THREAD
  pthread_t thread;
  if (pthread_create(&thread, NULL, Wait, NULL) == 0) pthread_detach(thread);
#endif
  _exit(0);
}
