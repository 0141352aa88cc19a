/* SPDX-License-Identifier: Apache-2.0 */
/* Times whole jobs as the spooler pays them: starts each program ROUNDS times on one command
 * file (as standard input; output and messages to /dev/null), the programs interleaved in a new
 * random order every round so that a slow spell of the machine falls on all of them alike, and
 * prints one line a program: "PROGRAM WALL-US CPU-US", the medians of its wall time and of its
 * user and system time together, in microseconds.
 * Usage: jobtime ROUNDS SEED INPUT PROGRAM... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare);
    return count % 2 != 0 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static double microseconds(struct timeval t) { return t.tv_sec * 1e6 + t.tv_usec; }

/* One job of the program; its wall and CPU time in microseconds. 0 on success. */
static int runJob(const char* program, const char* input, double* wall, double* cpu) {
    char* arguments[] = {(char*)program, "1", "bench", "title", "1", "", NULL};
    posix_spawn_file_actions_t actions;
    struct timespec start, end;
    struct rusage usage;
    int status;
    pid_t pid;

    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&pid, program, &actions, NULL, arguments, environ) != 0) return 1;
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    *wall = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
    *cpu = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fputs("usage: jobtime ROUNDS SEED INPUT PROGRAM...\n", stderr);
        return 2;
    }
    const int rounds = atoi(argv[1]), programs = argc - 4;
    char** program = argv + 4;
    double* wall = malloc(sizeof(double) * (size_t)(rounds * programs));
    double* cpu = malloc(sizeof(double) * (size_t)(rounds * programs));
    int* order = malloc(sizeof(int) * (size_t)programs);
    if (rounds < 1 || wall == NULL || cpu == NULL || order == NULL) return 2;
    srand((unsigned)atoi(argv[2]));
    for (int p = 0; p < programs; ++p) order[p] = p;
    for (int round = 0; round < rounds; ++round) {
        for (int p = programs - 1; p > 0; --p) { /* a new order each round */
            const int other = rand() % (p + 1), kept = order[p];
            order[p] = order[other];
            order[other] = kept;
        }
        for (int i = 0; i < programs; ++i) {
            const int p = order[i];
            if (runJob(program[p], argv[3], &wall[p * rounds + round], &cpu[p * rounds + round]) !=
                0) {
                fprintf(stderr, "jobtime: %s failed\n", program[p]);
                return 1;
            }
        }
    }
    for (int p = 0; p < programs; ++p) {
        printf("%s %.1f %.1f\n", program[p], median(wall + p * rounds, rounds),
               median(cpu + p * rounds, rounds));
    }
    return 0;
}
