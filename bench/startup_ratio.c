/* Start-up of the plugin as a multiple of the cheapest possible process:
     startup_ratio [-n PAIRS] [-w WARMUP] [-p] [-d] REQUEST FLOOR [ARGS...] -- PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...
   Runs FLOOR (a static program that only exits) and each PROGRAM in turn,
   PAIRS rounds (default 2000), all started by posix_spawn with the file
   REQUEST opened as standard input; the order within a round rotates, so
   that none always runs on a cache another warmed, and candidates given
   together are compared under the same conditions. Standard output and
   error go to /dev/null, or with -p to pipes read to their end, as an agent
   reads them. With -d every executable is first dropped from the page
   cache, so that the warm-up reads it in as the first start after a boot
   does (the kernel then holds it in single pages, each mapped on its own;
   a file just written is held in large folios, mapped many pages at once). A run is timed from the spawn to the reaped exit. Prints the
   median and minimum of each, its median of minor page faults, and the ratio
   PROGRAM / FLOOR of the medians, and the same of the CPU time each used (less moved by other work on a busy
   machine); the medians of one run share whatever else the machine did. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void drain(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fd);
}

/* One run of argv: its time in milliseconds from the spawn to the reaped
   exit, or -1 when it failed; *cpu gets the CPU time it used itself and
   *faults its minor page faults. */
static double run(char** argv, const char* request, int pipes, double* cpu, double* faults) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, request, O_RDONLY, 0);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipes) {
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      perror("pipe");
      exit(2);
    }
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  const double start = now_ms();
  int rc = posix_spawn(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    fprintf(stderr, "%s: %s\n", argv[0], strerror(rc));
    exit(2);
  }
  if (pipes) {
    close(out[1]);
    close(err[1]);
    drain(out[0]);
    drain(err[0]);
  }
  int status;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      exit(2);
    }
  }
  const double took = now_ms() - start;
  *cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  *faults = (double)ru.ru_minflt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

/* Writes the file's pages out and drops them from the page cache. */
static void drop_cached(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    perror(path);
    exit(2);
  }
  close(fd);
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum { kMaxPrograms = 8 };

/* What one program gave over all rounds. */
struct Runs {
  char** argv;
  double *time, *cpu, *faults;
};

int main(int argc, char** argv) {
  int pairs = 2000, warmup = 50, pipes = 0, drop = 0, opt;
  while ((opt = getopt(argc, argv, "+n:w:pd")) != -1) {
    switch (opt) {
      case 'n': pairs = atoi(optarg); break;
      case 'w': warmup = atoi(optarg); break;
      case 'p': pipes = 1; break;
      case 'd': drop = 1; break;
      default: goto usage;
    }
  }
  /* REQUEST FLOOR [ARGS...] -- PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]... */
  struct Runs runs[kMaxPrograms + 1];
  int count = 0;
  if (optind + 1 < argc) runs[count++].argv = argv + optind + 1;
  for (int i = optind + 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL;
    if (i + 1 >= argc || strcmp(argv[i + 1], "--") == 0 || count > kMaxPrograms) goto usage;
    runs[count++].argv = argv + i + 1;
  }
  if (count < 2 || pairs < 1 || warmup < 0) {
  usage:
    fprintf(stderr,
            "usage: startup_ratio [-n PAIRS] [-w WARMUP] [-p] [-d] REQUEST FLOOR [ARGS...] -- PROGRAM [ARGS...] "
            "[-- PROGRAM [ARGS...]]... (at most %d programs)\n",
            kMaxPrograms);
    return 2;
  }
  const char* request = argv[optind];
  for (int k = 0; k < count; ++k) {
    runs[k].time = malloc(sizeof(double) * (size_t)pairs);
    runs[k].cpu = malloc(sizeof(double) * (size_t)pairs);
    runs[k].faults = malloc(sizeof(double) * (size_t)pairs);
    if (!runs[k].time || !runs[k].cpu || !runs[k].faults) return 2;
  }
  if (drop) {
    for (int k = 0; k < count; ++k) drop_cached(runs[k].argv[0]);
  }
  for (int i = -warmup; i < pairs; ++i) {
    /* The round starts at a different program each time. */
    const int first = (i % count + count) % count;
    for (int j = 0; j < count; ++j) {
      struct Runs* r = &runs[(first + j) % count];
      double c, f;
      const double t = run(r->argv, request, pipes, &c, &f);
      if (t < 0) {
        fprintf(stderr, "a run of %s failed (exit status not 0)\n", r->argv[0]);
        return 1;
      }
      if (i >= 0) {
        r->time[i] = t;
        r->cpu[i] = c;
        r->faults[i] = f;
      }
    }
  }
  printf("pairs %d, streams %s, executables %s\n", pairs, pipes ? "pipes" : "/dev/null",
         drop ? "read in from the disk (-d)" : "as found in the page cache");
  double floorTime = 0, floorCpu = 0;
  for (int k = 0; k < count; ++k) {
    struct Runs* r = &runs[k];
    const double m = median(r->time, pairs), c = median(r->cpu, pairs), f = median(r->faults, pairs);
    if (k == 0) {
      floorTime = m;
      floorCpu = c;
      printf("floor   median %.3f ms  min %.3f ms  (CPU median %.3f ms, minor faults %.0f)\n", m, r->time[0], c, f);
      continue;
    }
    printf("program median %.3f ms  min %.3f ms  (CPU median %.3f ms, minor faults %.0f)  %s\n", m, r->time[0], c,
           f, r->argv[0]);
    printf("ratio of the medians %.2f  (of the CPU medians %.2f)\n", m / floorTime, c / floorCpu);
  }
  return 0;
}
