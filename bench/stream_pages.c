/* The library's speed on pages held in memory: every page named on standard
 * input, one a line, is read into memory first (untimed); then all of them
 * are converted through one txtsieve_stream, reused page after page, with
 * code page 437 and flags 0 (or FLAGS), the sinks only counting the bytes.
 * Prints the page bytes per second of that part alone.
 *
 *   stream_pages [ROUNDS [FLAGS]] < list   (ROUNDS passes over the pages, 3 by default)
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <txtsieve/txtsieve.h>

struct page {
    char *bytes;
    size_t size;
};

static int count(void *user, const char *data, size_t size)
{
    (void)data;
    *(size_t *)user += size;
    return 0;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    unsigned flags = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 0) : 0;
    struct page *pages = NULL;
    size_t n = 0, cap = 0, total = 0, out = 0;
    char *line = NULL;
    size_t line_cap = 0;
    ssize_t len;
    while ((len = getline(&line, &line_cap, stdin)) != -1) {
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        FILE *f = len > 0 ? fopen(line, "rb") : NULL;
        if (!f)
            continue;
        if (n == cap) {
            cap = cap ? 2 * cap : 1024;
            pages = realloc(pages, cap * sizeof *pages);
            if (!pages)
                return 1;
        }
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        rewind(f);
        pages[n].bytes = malloc(size > 0 ? (size_t)size : 1);
        pages[n].size = fread(pages[n].bytes, 1, (size_t)(size > 0 ? size : 0), f);
        total += pages[n].size;
        fclose(f);
        n++;
    }
    txtsieve_stream *s = txtsieve_stream_new(437, flags, count, count, &out);
    if (!s || n == 0 || rounds < 1) {
        fputs("stream_pages: no stream or no pages\n", stderr);
        return 1;
    }
    double best = 0;
    for (int r = 0; r < rounds; r++) {
        double start = now();
        for (size_t i = 0; i < n; i++) {
            if (txtsieve_stream_write(s, pages[i].bytes, pages[i].size) != 0 || txtsieve_stream_finish(s) != 0) {
                perror("txtsieve_stream");
                return 1;
            }
        }
        double rate = (double)total / (now() - start) / 1e6;
        if (rate > best)
            best = rate;
    }
    printf("%zu pages, %zu bytes, %zu bytes out: %.1f MB/s (best of %d rounds)\n", n, total, out / (size_t)rounds, best, rounds);
    txtsieve_stream_free(s);
    return 0;
}
