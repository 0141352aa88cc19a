/* SPDX-License-Identifier: Apache-2.0 */
/* Runs one command with standard output and standard error sent to /dev/null and prints its
 * wall time in seconds and its peak resident memory in KiB: "SECONDS KIB". posix_spawn starts
 * the child without a copy of this program's pages, which fork would add to the child's peak. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
    posix_spawn_file_actions_t actions;
    struct timespec start, end;
    struct rusage usage;
    int status;
    pid_t pid;

    if (argc < 2) {
        fputs("usage: runstat command [argument...]\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) return 2;
    if (wait4(pid, &status, 0, &usage) < 0) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.4f %ld\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
