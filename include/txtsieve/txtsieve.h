/* txtsieve: HTML pages to plain text and link lists, from any language.
 *
 * One call converts one page held in memory; the results are the bytes the
 * txtsieve command writes to NAME.txt and NAME.url for a file holding the
 * page. Calls on different threads run at the same time and share nothing
 * but the process's ceiling on the memory for the text in between. */
#ifndef TXTSIEVE_H
#define TXTSIEVE_H

#include <stddef.h>

#if defined(__GNUC__)
#define TXTSIEVE_API __attribute__((visibility("default")))
#else
#define TXTSIEVE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of txtsieve_convert; any other bit is refused with EINVAL. */
#define TXTSIEVE_UTF8 1u         /* entities as UTF-8 (code_page is then ignored) */
#define TXTSIEVE_LF 2u           /* LF line ends instead of CR LF */
#define TXTSIEVE_DROP_SCRIPTS 4u /* drop the content of script and style elements */

/* What txtsieve_convert hands out; free it with txtsieve_output_free. */
struct txtsieve_output {
    char *text;        /* the text, NUL-terminated (the NUL not counted) */
    size_t text_size;
    char *links;       /* every tag holding a hyperlink, one a line, NUL-terminated */
    size_t links_size;
};

/* Converts the `size` bytes at `page` as the command converts a regular file
 * of those bytes (a 0x1A that is the last byte is dropped, CR LF is one line
 * end), with the entities' bytes from `code_page` (850's tables for 850,
 * 437's for any other number). `flags`: TXTSIEVE_UTF8, TXTSIEVE_LF and
 * TXTSIEVE_DROP_SCRIPTS, or'ed; 0 for the command's default bytes.
 * Gives 0 on success; -1 with errno ENOMEM (memory, or the memory ceiling) or
 * EINVAL (a flag it does not know, a null `out`, or a null `page` with a
 * non-zero size), and then *out zeroed. */
TXTSIEVE_API int txtsieve_convert(const char *page, size_t size, unsigned code_page, unsigned flags,
                                  struct txtsieve_output *out);

/* Frees both buffers and zeroes *out; safe on a zeroed struct and on NULL. */
TXTSIEVE_API void txtsieve_output_free(struct txtsieve_output *out);

/* The code page the old console (the command without arguments) uses: named
 * by the locale's code set (LC_ALL, LC_CTYPE, LANG, the first one set), 437
 * when it names none. A UTF-8 locale gives 437 here too, though the command
 * with arguments writes UTF-8 under it (TXTSIEVE_UTF8); a number without
 * tables of its own (1252) is given as it is, and converts as 437. */
TXTSIEVE_API unsigned txtsieve_code_page_from_environment(void);

/* The library's version, such as "1.16". */
TXTSIEVE_API const char *txtsieve_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TXTSIEVE_H */
