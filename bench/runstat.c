/* Runs a command and prints its wall-clock seconds and peak resident set, so a
 * script gets both from one run without the shell's own start-up in the time:
 *
 *   runstat [-i FILE] [-o FILE] -- COMMAND [ARG...]
 *
 * appends "SECONDS PEAK_KIB STATUS" to the -o file (standard error without
 * it), STATUS being the exit status (128 + N for signal N). -i FILE becomes
 * the command's standard input. wait4 reports the largest peak among the command and the children
 * it waited for, so a shell pipeline counts its largest member.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char usage[] = "usage: runstat [-i FILE] [-o FILE] -- COMMAND [ARG...]\n";

int main(int argc, char **argv)
{
    const char *input = NULL, *report = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "+i:o:")) != -1) {
        if (opt == 'i') {
            input = optarg;
        } else if (opt == 'o') {
            report = optarg;
        } else {
            fputs(usage, stderr);
            return 2;
        }
    }
    if (optind >= argc) {
        fputs(usage, stderr);
        return 2;
    }
    FILE *out = stderr;
    if (report && !(out = fopen(report, "a"))) {
        perror(report);
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        if (input) {
            int fd = open(input, O_RDONLY);
            if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
                perror(input);
                _exit(127);
            }
            close(fd);
        }
        execvp(argv[optind], argv + optind);
        fprintf(stderr, "runstat: %s: %s\n", argv[optind], strerror(errno));
        _exit(127);
    }
    int wstatus;
    struct rusage rusage;
    while (wait4(pid, &wstatus, 0, &rusage) < 0) {
        if (errno != EINTR) {
            perror("wait4");
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    fprintf(out, "%.6f %ld %d\n", seconds, rusage.ru_maxrss, status);
    if (out != stderr && fclose(out) != 0)
        return 2;
    return status;
}
