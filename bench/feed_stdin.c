/* Runs a program with a file as its standard input: feed_stdin FILE PROGRAM [ARGS...].
   Start-up benchmarks put it in front of both programs they compare, so that
   each gets its input the same way and neither pays for a shell. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: feed_stdin FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) {
    perror(argv[1]);
    return 2;
  }
  if (fd != 0) close(fd);
  execv(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
