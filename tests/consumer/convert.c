/* Converts the page named by the last argument into PAGE.txt and PAGE.url
 * through the C interface, as `txtsieve PAGE` does (TXTSIEVE_LAYOUT), or with
 * --classic first as the old console does under the locale's code page: once
 * in one call, once through a stream fed in small pieces, whose outputs must
 * be alike. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <txtsieve/txtsieve.h>

static void put(const char *page, const char *suffix, const char *bytes, size_t size) {
    char name[4096];
    FILE *f;
    snprintf(name, sizeof name, "%s%s", page, suffix);
    f = fopen(name, "wb");
    /* fclose is checked as well, since buffered bytes may reach the disk only then and fail there. */
    if (!f || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) { perror(name); exit(1); }
}

/* A stream's outputs, gathered. */
struct gathered {
    /* Twice the room of the page buffer, as the text can be longer than its page: "abc" comes out
       as seven bytes with its line ends. */
    char text[1 << 21];
    size_t text_size;
    char links[1 << 20];
    size_t links_size;
};

/* Appends a piece whole or not at all. *size never passes room, so the subtraction cannot wrap. */
static int gather(char *to, size_t *size, size_t room, const char *data, size_t n) {
    if (room - *size < n) return 1; /* stops the stream */
    memcpy(to + *size, data, n);
    *size += n;
    return 0;
}
static int text_sink(void *user, const char *data, size_t size) {
    struct gathered *g = user;
    return gather(g->text, &g->text_size, sizeof g->text, data, size);
}
static int links_sink(void *user, const char *data, size_t size) {
    struct gathered *g = user;
    return gather(g->links, &g->links_size, sizeof g->links, data, size);
}

/* The main content and the Markdown format through the installed library:
 * both flags taken with the layout and refused without it, and a small page's
 * main content not written whole. */
static int check_main_and_markdown(const char *page, size_t size) {
    static struct gathered main_text;
    struct txtsieve_output md;
    txtsieve_stream *s;
    if (txtsieve_convert(page, size, 437, TXTSIEVE_MARKDOWN, &md) != -1 || errno != EINVAL ||
        txtsieve_convert(page, size, 437, TXTSIEVE_MAIN, &md) != -1 || errno != EINVAL) {
        fputs("a layout flag was taken without TXTSIEVE_LAYOUT\n", stderr);
        return 1;
    }
    if (txtsieve_convert(page, size, 0, TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN, &md) != 0 || md.text_size == 0) {
        perror("txtsieve_convert as Markdown");
        return 1;
    }
    txtsieve_output_free(&md);
    s = txtsieve_stream_new(0, TXTSIEVE_LAYOUT | TXTSIEVE_MAIN, text_sink, links_sink, &main_text);
    if (!s || txtsieve_stream_write(s, page, size) != 0 || txtsieve_stream_finish(s) != 0) {
        perror("the main content's stream");
        return 1;
    }
    if (txtsieve_stream_main_whole(s) != 0 || main_text.text_size == 0) {
        fputs("a small page's main content was written whole, or not at all\n", stderr);
        return 1;
    }
    txtsieve_stream_free(s);
    return 0;
}

int main(int argc, char **argv) {
    static char page[1 << 20];
    static struct gathered streamed;
    struct txtsieve_output out;
    txtsieve_stream *s;
    size_t at;
    int classic = argc == 3 && strcmp(argv[1], "--classic") == 0;
    const char *name = argv[argc - 1];
    /* The old rules take the entities' bytes from the locale's code page;
     * the layout writes UTF-8 whatever it is. */
    unsigned code_page = classic ? txtsieve_code_page_from_environment() : 0;
    unsigned flags = classic ? 0 : TXTSIEVE_LAYOUT;
    FILE *f = argc == 2 || classic ? fopen(name, "rb") : NULL;
    size_t size = f ? fread(page, 1, sizeof page, f) : 0;
    if (!f || !feof(f)) { fputs("usage: convert [--classic] PAGE (of at most 1 MiB)\n", stderr); return 2; }
    if (strcmp(txtsieve_version(), TXTSIEVE_VERSION_STRING) != 0 || TXTSIEVE_VERSION_MAJOR != 2) {
        fputs("the library is not the header's version\n", stderr);
        return 1;
    }
    /* An unknown flag must fail and leave *out zeroed. */
    out.text = page;
    if (txtsieve_convert(page, size, 437, 1u << 31, &out) != -1 || errno != EINVAL || out.text || out.links) {
        fputs("txtsieve_convert accepted an unknown flag\n", stderr);
        return 1;
    }
    if (txtsieve_stream_new(437, 1u << 31, text_sink, NULL, NULL) || errno != EINVAL) {
        fputs("txtsieve_stream_new accepted an unknown flag\n", stderr);
        return 1;
    }
    if (txtsieve_convert(page, size, code_page, flags, &out) != 0) { perror("txtsieve_convert"); return 1; }

    s = txtsieve_stream_new(code_page, flags, text_sink, links_sink, &streamed);
    if (!s) { perror("txtsieve_stream_new"); return 1; }
    for (at = 0; at < size; at += 1000) {
        if (txtsieve_stream_write(s, page + at, size - at < 1000 ? size - at : 1000) != 0) {
            perror("txtsieve_stream_write");
            return 1;
        }
    }
    if (txtsieve_stream_finish(s) != 0) { perror("txtsieve_stream_finish"); return 1; }
    txtsieve_stream_free(s);
    if (streamed.text_size != out.text_size || memcmp(streamed.text, out.text, out.text_size) != 0 ||
        streamed.links_size != out.links_size || memcmp(streamed.links, out.links, out.links_size) != 0) {
        fputs("the stream's outputs differ from txtsieve_convert's\n", stderr);
        return 1;
    }
    put(name, ".txt", streamed.text, streamed.text_size);
    put(name, ".url", streamed.links, streamed.links_size);
    txtsieve_output_free(&out);
    if (!classic && check_main_and_markdown(page, size) != 0) return 1;
    return 0;
}
