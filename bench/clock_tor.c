/* A Tor stand-in for the benchmark: writes a bootstrap line, then the 100 %
 * line carrying the monotonic clock in nanoseconds at the moment it is
 * written, then waits to be killed. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  static const char first[] = "Dec 15 18:00:01.000 [notice] Bootstrapped 50% (loading): Loading\n";
  if (write(1, first, sizeof first - 1) < 0) return 1;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  const int n = snprintf(line, sizeof line, "Dec 15 18:00:02.000 [notice] Bootstrapped 100%% (done): Done %lld\n",
                         (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  if (write(1, line, (size_t)n) < 0) return 1;
  for (;;) pause();
}
