/* Converts the page named by argv[1] into argv[1].txt and argv[1].url
 * through the C interface, as the txtsieve command does. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <txtsieve/txtsieve.h>

static void put(const char *page, const char *suffix, const char *bytes, size_t size) {
    char name[4096];
    FILE *f;
    snprintf(name, sizeof name, "%s%s", page, suffix);
    f = fopen(name, "wb");
    if (!f || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) { perror(name); exit(1); }
}

int main(int argc, char **argv) {
    static char page[1 << 20];
    struct txtsieve_output out;
    FILE *f = argc == 2 ? fopen(argv[1], "rb") : NULL;
    size_t size = f ? fread(page, 1, sizeof page, f) : 0;
    if (!f || !feof(f)) { fputs("usage: convert PAGE (of at most 1 MiB)\n", stderr); return 2; }
    /* An unknown flag must fail and leave *out zeroed. */
    out.text = page;
    if (txtsieve_convert(page, size, 437, 1u << 31, &out) != -1 || errno != EINVAL || out.text || out.links) {
        fputs("txtsieve_convert accepted an unknown flag\n", stderr);
        return 1;
    }
    if (txtsieve_convert(page, size, txtsieve_code_page_from_environment(), 0, &out) != 0) { perror("txtsieve_convert"); return 1; }
    put(argv[1], ".txt", out.text, out.text_size);
    put(argv[1], ".url", out.links, out.links_size);
    txtsieve_output_free(&out);
    return 0;
}
