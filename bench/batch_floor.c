/* The per-page floor of a batch: for each name read from standard input, one
 * a line, the page is copied a byte at a time into NAME.txt and an empty
 * NAME.url is created. Whatever a converter does on top of this is its own
 * cost; opening, reading, creating and writing the files is not.
 *
 *   find . -name '*.htm' | batch_floor
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Opens NAME with SUFFIX appended; reports and returns NULL on failure. */
static FILE *open_beside(const char *name, const char *suffix, char **path, size_t *cap)
{
    size_t need = strlen(name) + strlen(suffix) + 1;
    if (need > *cap) {
        char *grown = realloc(*path, need);
        if (!grown)
            return NULL;
        *path = grown;
        *cap = need;
    }
    strcpy(*path, name);
    strcat(*path, suffix);
    FILE *f = fopen(*path, "wb");
    if (!f)
        perror(*path);
    return f;
}

int main(void)
{
    char *line = NULL, *path = NULL;
    size_t line_cap = 0, path_cap = 0;
    ssize_t len;
    int status = 0;
    while ((len = getline(&line, &line_cap, stdin)) != -1) {
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        if (len == 0)
            continue;
        FILE *in = fopen(line, "rb");
        if (!in) {
            perror(line);
            status = 1;
            continue;
        }
        FILE *txt = open_beside(line, ".txt", &path, &path_cap);
        FILE *url = txt ? open_beside(line, ".url", &path, &path_cap) : NULL;
        if (txt && url) {
            int c;
            while ((c = getc_unlocked(in)) != EOF)
                putc_unlocked(c, txt);
            if (ferror(in))
                status = 1;
        } else {
            status = 1;
        }
        if (url && fclose(url) != 0)
            status = 1;
        if (txt && fclose(txt) != 0)
            status = 1;
        fclose(in);
    }
    free(line);
    free(path);
    return status;
}
