/* Times whole processes side by side: each command runs with its standard input from a file
   and its standard output on a pipe that the runner drains, in turns (one run of each command,
   then the next round), so that a change of machine load falls on all of them alike.

   runner ROUNDS WARMUP NAME=PROGRAM:INPUT:EXIT... [-- A/B<=LIMIT... A:faults<=COUNT...]
   prints per command the median, mean, 10th and 90th percentile and minimum in microseconds
   and the median and the largest count of its page faults over the rounds,
   then for each comparison the ratio of the medians of A and B against its limit, and for each
   count the median of A's page faults against its limit. */
#define _GNU_SOURCE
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

struct command {
  const char* name;
  char* program;
  const char* input;
  int exit_code;
  double* times;  /* microseconds, one per round */
  double* faults; /* page faults, one per round */
  long last_faults;
};

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* One run; gives its wall time from the spawn to the reaped exit, or -1 on a wrong exit. */
static double run_once(struct command* c) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, c->input, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  char* argv[] = {c->program, NULL};
  double start = now_us();
  pid_t pid;
  int failed = posix_spawn(&pid, c->program, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (failed) {
    close(out[0]);
    return -1;
  }
  char sink[4096];
  while (read(out[0], sink, sizeof sink) > 0) {
  }
  int status;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  double elapsed = now_us() - start;
  c->last_faults = usage.ru_minflt + usage.ru_majflt;
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != c->exit_code) return -1;
  return elapsed;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double percentile(const double* sorted, int n, double p) {
  return sorted[(int)(p * (n - 1) + 0.5)];
}

static const struct command* find(const struct command* commands, int count, const char* name,
                                  size_t length) {
  for (int i = 0; i < count; ++i)
    if (strlen(commands[i].name) == length && strncmp(commands[i].name, name, length) == 0)
      return &commands[i];
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s ROUNDS WARMUP NAME=PROGRAM:INPUT:EXIT... [-- A/B<=LIMIT...]\n",
            argv[0]);
    return 2;
  }
  int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
  struct command commands[16];
  int count = 0, arg = 3;
  for (; arg < argc && strcmp(argv[arg], "--") != 0 && count < 16; ++arg) {
    struct command* c = &commands[count++];
    char* argument = argv[arg];
    char* equals = strchr(argument, '=');
    char* colon1 = equals ? strchr(equals, ':') : NULL;
    char* colon2 = colon1 ? strchr(colon1 + 1, ':') : NULL;
    if (!colon2) {
      fprintf(stderr, "runner: not NAME=PROGRAM:INPUT:EXIT: %s\n", argument);
      return 2;
    }
    *equals = *colon1 = *colon2 = 0;
    c->name = argument;
    c->program = equals + 1;
    c->input = colon1 + 1;
    c->exit_code = atoi(colon2 + 1);
    c->times = calloc(rounds, sizeof(double));
    c->faults = calloc(rounds, sizeof(double));
  }
  for (int r = -warmup; r < rounds; ++r) {
    for (int i = 0; i < count; ++i) {
      double t = run_once(&commands[i]);
      if (t < 0) {
        fprintf(stderr, "runner: %s did not run or did not exit with %d\n", commands[i].name,
                commands[i].exit_code);
        return 1;
      }
      if (r >= 0) commands[i].times[r] = t, commands[i].faults[r] = commands[i].last_faults;
    }
  }

  printf(
      "| command | median µs | mean µs | p10 µs | p90 µs | min µs | page faults (median, most) |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n");
  for (int i = 0; i < count; ++i) {
    struct command* c = &commands[i];
    double sum = 0;
    for (int r = 0; r < rounds; ++r) sum += c->times[r];
    qsort(c->times, rounds, sizeof(double), by_value);
    qsort(c->faults, rounds, sizeof(double), by_value);
    printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.0f, %.0f |\n", c->name,
           percentile(c->times, rounds, 0.5), sum / rounds, percentile(c->times, rounds, 0.1),
           percentile(c->times, rounds, 0.9), c->times[0], percentile(c->faults, rounds, 0.5),
           c->faults[rounds - 1]);
  }
  if (arg < argc) printf("\n| goal | measured | limit | |\n|---|---:|---:|---|\n");
  for (++arg; arg < argc; ++arg) {
    const char* goal = argv[arg];
    const char* faults = strstr(goal, ":faults<=");
    if (faults) {
      const struct command* a = find(commands, count, goal, faults - goal);
      if (!a) {
        fprintf(stderr, "runner: not A:faults<=COUNT with a command: %s\n", goal);
        return 2;
      }
      double median = percentile(a->faults, rounds, 0.5);
      double most = atof(faults + 9);
      printf("| page faults of %s (median) | %.0f | %.0f | %s |\n", a->name, median, most,
             median <= most ? "met" : "MISSED");
      continue;
    }
    const char* slash = strchr(goal, '/');
    const char* limit = slash ? strstr(slash, "<=") : NULL;
    const struct command* a = slash ? find(commands, count, goal, slash - goal) : NULL;
    const struct command* b = limit ? find(commands, count, slash + 1, limit - slash - 1) : NULL;
    if (!a || !b) {
      fprintf(stderr, "runner: not A/B<=LIMIT with two commands: %s\n", goal);
      return 2;
    }
    double ratio = percentile(a->times, rounds, 0.5) / percentile(b->times, rounds, 0.5);
    double most = atof(limit + 2);
    printf("| %s / %s | %.3f | %.2f | %s |\n", a->name, b->name, ratio, most,
           ratio <= most ? "met" : "MISSED");
  }
  return 0;
}
