/* The floor of a byte-at-a-time converter: one pass through stdio's inline
 * macros, copying argv[1] to argv[2] unchanged.
 *
 *   copy_floor IN OUT
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("usage: copy_floor IN OUT\n", stderr);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    int c;
    while ((c = getc_unlocked(in)) != EOF)
        putc_unlocked(c, out);
    int failed = ferror(in) != 0;
    fclose(in);
    if (fclose(out) != 0)
        failed = 1;
    return failed;
}
