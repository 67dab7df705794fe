/* Preloaded into the writer: the storage library's start-up prints a report
 * and calls exit(), as HDF5 does when its own start-up cannot allocate.
 * TAVRO_EXIT_IN_START=N: H5open exits with status N. */
#include <stdio.h>
#include <stdlib.h>

int H5open(void) {
  const char *status = getenv("TAVRO_EXIT_IN_START");
  fprintf(stderr, "HDF5: cannot start the library (injected)\n");
  exit(status != NULL ? atoi(status) : 1);
}
