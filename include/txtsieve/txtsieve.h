/* txtsieve: HTML pages to plain text and link lists, from any language.
 *
 * txtsieve_convert converts one page held in memory; a txtsieve_stream takes
 * a page in pieces and hands its text on as it comes, page after page. The
 * results are the bytes the txtsieve command writes to NAME.txt and NAME.url
 * for a file holding the page: with TXTSIEVE_LAYOUT, those of `txtsieve`;
 * without it, those of `txtsieve --classic` (see txtsieve_convert). Calls on different threads, with different
 * streams, run at the same time and share nothing; the memory a conversion
 * uses is bounded whatever the page's size. */
#ifndef TXTSIEVE_H
#define TXTSIEVE_H

#include <stddef.h>

#if defined(__GNUC__)
#define TXTSIEVE_API __attribute__((visibility("default")))
#else
#define TXTSIEVE_API
#endif

/* The version of this header; txtsieve_version() tells the library's. A
 * new major version changes the ABI (and the library's SONAME). */
#define TXTSIEVE_VERSION_MAJOR 2
#define TXTSIEVE_VERSION_MINOR 0
#define TXTSIEVE_VERSION_PATCH 0
#define TXTSIEVE_VERSION_STRING "2.0"
#define TXTSIEVE_VERSION_NUMBER (TXTSIEVE_VERSION_MAJOR * 10000 + TXTSIEVE_VERSION_MINOR * 100 + TXTSIEVE_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of txtsieve_convert and txtsieve_stream_new; any other bit is
 * refused with EINVAL. */
#define TXTSIEVE_UTF8 1u         /* entities as UTF-8 (code_page is then ignored) */
#define TXTSIEVE_LF 2u           /* LF line ends instead of CR LF */
#define TXTSIEVE_DROP_SCRIPTS 4u /* drop the content of script and style elements */
#define TXTSIEVE_DECODE 8u       /* decode the page from its own encoding first (implies TXTSIEVE_UTF8) */

/* With TXTSIEVE_DECODE the page is first decoded into UTF-8, and the text
 * and links are valid UTF-8 whatever the page's bytes. Its encoding is, in
 * this order: the one its byte-order mark gives (UTF-8, UTF-16LE, UTF-16BE;
 * the mark is dropped); the caller's (txtsieve_convert_from,
 * txtsieve_stream_set_encoding), such as an HTTP header's charset; the one a
 * <meta charset> or <meta http-equiv="Content-Type"> in the page's first
 * 64 KiB declares; UTF-8 when those 64 KiB are valid UTF-8; else
 * windows-1252. Labels and decoders are the WHATWG Encoding Standard's
 * ("latin1" and "ascii" name windows-1252, "euc-kr" the Windows code page
 * 949); bytes that are invalid in the encoding become U+FFFD. */
/* The layout for today instead of the old rules: the page's encoding found
 * and decoded, HTML read as a browser reads it, blocks, lists and tables laid
 * out, the links resolved, one a line; UTF-8 and LF line ends (so the three
 * flags above change nothing, and code_page is ignored). */
#define TXTSIEVE_LAYOUT 16u
#define TXTSIEVE_CRLF 32u /* with TXTSIEVE_LAYOUT: CR LF line ends; without it, EINVAL */
/* With TXTSIEVE_LAYOUT: the page's main content alone (`--main`): its title
 * line, then its article's text without menus, footers, comments or link
 * lists, and the links inside it; without TXTSIEVE_LAYOUT, EINVAL. A page of
 * more than 64 MiB is written whole, as without the flag: see
 * txtsieve_stream_main_whole. A stream hands out its text only at finish. */
#define TXTSIEVE_MAIN 64u
/* With TXTSIEVE_LAYOUT: the text as Markdown (CommonMark with GitHub's pipe
 * tables), `txtsieve --format=markdown`; the links as without it. Without
 * TXTSIEVE_LAYOUT, EINVAL. */
#define TXTSIEVE_MARKDOWN 128u

/* What txtsieve_convert hands out; free it with txtsieve_output_free. */
struct txtsieve_output {
    char *text;        /* the text, NUL-terminated (the NUL not counted) */
    size_t text_size;
    char *links;       /* every tag holding a hyperlink, one a line, NUL-terminated */
    size_t links_size;
};

/* Converts the `size` bytes at `page` as the command converts a regular file
 * of those bytes (a 0x1A that is the last byte is dropped, CR LF is one line
 * end), with the old rules' entities' bytes from `code_page` (850's tables
 * for 850, 437's for any other number). `flags`, or'ed, stand for the
 * command's options: TXTSIEVE_LAYOUT is `txtsieve` (its default), with
 * TXTSIEVE_CRLF `--crlf`; without TXTSIEVE_LAYOUT it is `txtsieve --classic`:
 * 0 is `-e CODE_PAGE`, TXTSIEVE_DECODE `-e utf-8`, TXTSIEVE_UTF8 alone
 * `-e utf-8 --input-encoding=none`, and TXTSIEVE_LF and
 * TXTSIEVE_DROP_SCRIPTS add `--lf` and `--drop-scripts`.
 * Gives 0 on success; -1 with errno ENOMEM or EINVAL (a flag it does not
 * know, a null `out`, or a null `page` with a non-zero size), and then *out
 * zeroed. */
TXTSIEVE_API int txtsieve_convert(const char *page, size_t size, unsigned code_page, unsigned flags,
                                  struct txtsieve_output *out);

/* txtsieve_convert with TXTSIEVE_DECODE (or TXTSIEVE_LAYOUT), the page's
 * encoding named by `label` (NULL: found as above, a byte-order mark still
 * winning). -1 with
 * errno EINVAL for a label that names no encoding, as for txtsieve_convert
 * otherwise. */
TXTSIEVE_API int txtsieve_convert_from(const char *page, size_t size, const char *label, unsigned flags,
                                       struct txtsieve_output *out);

/* The canonical name of the encoding TXTSIEVE_DECODE finds for the page when
 * the caller names none: "UTF-8", "windows-1252", "EUC-KR", ... NULL with
 * errno EINVAL for a NULL page with a non-zero size. */
TXTSIEVE_API const char *txtsieve_sniff(const char *page, size_t size);

/* Frees both buffers and zeroes *out; safe on a zeroed struct and on NULL. */
TXTSIEVE_API void txtsieve_output_free(struct txtsieve_output *out);

/* A sink receives a stream's output as it is made: `size` bytes at `data`
 * (valid only during the call), the pieces joined making the whole. It gives
 * 0 to go on; anything else stops the page, and the stream's call gives -1
 * with errno ECANCELED. */
typedef int (*txtsieve_sink)(void *user, const char *data, size_t size);

/* A conversion context for pages that arrive in pieces: caller-owned,
 * reusable, for one thread at a time. */
typedef struct txtsieve_stream txtsieve_stream;

/* A stream converting as txtsieve_convert does with `code_page` and `flags`,
 * the text to `text` and the links to `links` (NULL: links dropped), each
 * called with `user`. NULL with errno EINVAL (an unknown flag, a NULL text
 * sink) or ENOMEM. */
TXTSIEVE_API txtsieve_stream *txtsieve_stream_new(unsigned code_page, unsigned flags, txtsieve_sink text,
                                                  txtsieve_sink links, void *user);

/* Takes the page's next `size` bytes; the sinks may be called meanwhile, on
 * this thread. 0, or -1 with errno EINVAL (NULL stream, NULL data with a
 * non-zero size, or a call from one of this stream's own sinks), ENOMEM, or
 * ECANCELED (a sink stopped). For any split of a page into writes the sinks
 * receive exactly txtsieve_convert's bytes. A sink may not call its own
 * stream: write, finish and the two settings give EINVAL there and reset
 * does nothing, the page going on as if they had not been called (a sink
 * stops the page by giving non-zero); free is not allowed there. */
TXTSIEVE_API int txtsieve_stream_write(txtsieve_stream *s, const void *data, size_t size);

/* Ends the page: the sinks receive the rest of both outputs. 0, or -1 with
 * errno as for txtsieve_stream_write. After a finish, or after any failure,
 * the next write begins a new page with the same options and memory. */
TXTSIEVE_API int txtsieve_stream_finish(txtsieve_stream *s);

/* Fixes the encoding of the pages from the next one on, for a stream made
 * with TXTSIEVE_DECODE or TXTSIEVE_LAYOUT, until set again; a NULL label
 * goes back to finding it. Gives the canonical name of the encoding, or NULL: for a NULL label,
 * and with errno EINVAL for a label that names no encoding (the setting then
 * stays as it was), a NULL stream, or a stream made with neither flag, which
 * does not decode. */
TXTSIEVE_API const char *txtsieve_stream_set_encoding(txtsieve_stream *s, const char *label);

/* The canonical name of the encoding the current page is decoded from, or
 * after a finish the finished page's; NULL for a stream without
 * TXTSIEVE_DECODE or TXTSIEVE_LAYOUT and while a page's encoding is not
 * known yet (up to 64 KiB of its top may wait for it). */
TXTSIEVE_API const char *txtsieve_stream_encoding(const txtsieve_stream *s);

/* The base URL that a TXTSIEVE_LAYOUT stream resolves the links of its
 * pages against (before their own <base href>, and that one too), from the
 * next page on; NULL for none. 0, or -1 with errno EINVAL (NULL stream, a
 * stream without TXTSIEVE_LAYOUT, whose links stay as the page writes them,
 * or a URL that is not absolute) or ENOMEM. */
TXTSIEVE_API int txtsieve_stream_set_base_url(txtsieve_stream *s, const char *url);

/* After a finish of a TXTSIEVE_MAIN stream: 1 when the page was too large for
 * its main content (past 64 MiB) and was written whole, as without the flag;
 * 0 otherwise, and for a stream without the flag. -1 with errno EINVAL for a
 * NULL stream. */
TXTSIEVE_API int txtsieve_stream_main_whole(const txtsieve_stream *s);

/* Abandons the page midway: nothing more of it reaches the sinks. */
TXTSIEVE_API void txtsieve_stream_reset(txtsieve_stream *s);

/* Frees the stream; safe on NULL. */
TXTSIEVE_API void txtsieve_stream_free(txtsieve_stream *s);

/* Web archives. A txtsieve_warc reads one WARC file (versions 1.0 and 1.1;
 * plain, or gzipped with one member per record or one for the whole file)
 * given in pieces of any size, as a file descriptor or as bytes. It finds the
 * HTML records (response records whose HTTP payload is text/html or
 * application/xhtml+xml, or has no type and begins as HTML does; resource
 * records of those types), undoes their chunked transfer coding and their
 * gzip, deflate or br content coding, and converts each payload as it comes,
 * handing the record's fields, text and links to the caller's functions. The
 * text is UTF-8 with LF line ends. Every other record is skipped and counted.
 * Memory stays bounded whatever the size of a record or of the file: one
 * record's WARC and HTTP headers and its links are held, never its payload. */
typedef struct txtsieve_warc txtsieve_warc;

/* A converted record's fields, valid during the call they are given to; the
 * strings are not NUL-terminated unless said. New fields come at the end. */
struct txtsieve_warc_record {
    unsigned long long offset;   /* where the record begins, as for damage */
    const char *type;            /* WARC-Type: "response" or "resource" */
    size_t type_size;
    const char *uri;             /* WARC-Target-URI, as it stands */
    size_t uri_size;
    const char *date;            /* WARC-Date */
    size_t date_size;
    const char *record_id;       /* WARC-Record-ID, the <...> around it included */
    size_t record_id_size;
    int status;                  /* the HTTP status; -1 for a resource record */
    int truncated;               /* 1 when the payload is not whole: see `truncation` */
    const char *media_type;      /* the payload's declared type; empty when sniffed */
    size_t media_type_size;
    const char *charset;         /* that type's charset parameter; empty when none */
    size_t charset_size;
    const char *encoding;        /* NUL-terminated: the encoding the payload was decoded
                                    from ("UTF-8", "windows-1252", ...); "" in begin */
    const char *truncation;      /* NUL-terminated: why the payload is not whole, "" when it
                                    is: WARC-Truncated's "length", "time", "disconnect" or
                                    "unspecified" (for any other value), or, in end only,
                                    "damaged", which wins over the header's */
    int main;                    /* with TXTSIEVE_MAIN, in end: 0 when the record was too large
                                    for its main content and its text is the whole page's;
                                    else 1 */
};

/* A record begins (its text and links follow) or ends. 0 to go on; anything
 * else stops the file, and the call that fed it gives -1 with ECANCELED. */
typedef int (*txtsieve_warc_record_fn)(void *user, const struct txtsieve_warc_record *record);

/* Damage: a record, or bytes where one should begin, that cannot be read.
 * `offset` is that of the gzip member the record begins in, or, in a plain
 * file or one of a single member, that of the record in the uncompressed
 * stream. `what` is a short description, NUL-terminated ("bad gzip member",
 * "header line without a colon", ...). `record_open` is 1 when the record's
 * begin was given: its end comes next, with the text of what came before the
 * damage, `truncated` 1 and `truncation` "damaged". Reading goes on at the
 * next record found (the next gzip member, or the next line beginning
 * "WARC/"). */
typedef void (*txtsieve_warc_damage_fn)(void *user, unsigned long long offset, const char *what, int record_open);

/* What a txtsieve_warc has done so far; txtsieve_warc_get_totals gives more. */
struct txtsieve_warc_counts {
    unsigned long long converted;    /* records whose end was given, damaged ones too */
    unsigned long long skipped;      /* records of other types, and the next */
    unsigned long long undecodable;  /* of those: in a coding not undone */
    unsigned long long damaged;      /* damage reports given */
    unsigned long long bytes_in;     /* bytes of the file read */
    unsigned long long bytes_out;    /* bytes of WARC they unpacked to */
};

/* The counts and more, filled by txtsieve_warc_get_totals up to the size the
 * caller gives, so that fields can come at the end without breaking callers
 * built before them. */
struct txtsieve_warc_totals {
    unsigned long long converted;    /* records whose end was given, damaged ones too */
    unsigned long long skipped;
    unsigned long long undecodable;
    unsigned long long damaged;
    unsigned long long bytes_in;
    unsigned long long bytes_out;
    unsigned long long truncated;    /* of the converted: those with `truncated` 1 */
};

/* A reader of one WARC file; `flags` may be TXTSIEVE_DROP_SCRIPTS and
 * TXTSIEVE_LAYOUT (the layout, each record's links resolved against its
 * URI; with TXTSIEVE_MARKDOWN, the text as Markdown), and
 * TXTSIEVE_UTF8, TXTSIEVE_LF and TXTSIEVE_DECODE, which it always is: each
 * payload is decoded into UTF-8 from the encoding its HTTP header's charset
 * names, else the one sniffed. `text` takes each
 * record's text, `links` (NULL: dropped) its links one a line; `begin`,
 * `end` and `damaged` may be NULL. Each is called with `user`, on the thread
 * that feeds the reader. NULL with errno EINVAL (an unknown flag, a NULL
 * text sink) or ENOMEM. */
TXTSIEVE_API txtsieve_warc *txtsieve_warc_new(unsigned flags, txtsieve_warc_record_fn begin, txtsieve_sink text,
                                              txtsieve_sink links, txtsieve_warc_record_fn end,
                                              txtsieve_warc_damage_fn damaged, void *user);

/* A reader that writes each converted record to `out` as one line of JSON
 * Lines, the bytes `txtsieve --warc` writes for the same file and flags: an
 * object a line with the keys "uri", "date", "record_id", "status" (null for
 * a resource record), "encoding", "text" and "links", valid UTF-8, and, last,
 * "truncated" (the record's `truncation`) when the payload is not whole.
 * Every HTML record whose WARC and HTTP heads were read has a line: a damaged
 * one the text of what came. `damaged` may be NULL. NULL with errno EINVAL (an
 * unknown flag, a NULL `out`) or ENOMEM; then used as any txtsieve_warc. A
 * record's links past 1 MiB wait in an unnamed file in TMPDIR (/tmp when
 * unset, read here); a write or read of it that falls short fails the reader
 * with its errno (ENOSPC, EIO, ...). */
TXTSIEVE_API txtsieve_warc *txtsieve_warc_new_jsonl(unsigned flags, txtsieve_sink out, txtsieve_warc_damage_fn damaged,
                                                    void *user);

/* Flags of txtsieve_warc_new_jsonl_fd's `out_flags`; any other bit is
 * refused with EINVAL. */
#define TXTSIEVE_JSONL_GZIP 1u /* the lines gzipped, one member: the bytes of `txtsieve --warc --gzip` */

/* A reader of txtsieve_warc_new_jsonl whose lines go to the descriptor `fd`
 * (left open: it stays the caller's), gathered into writes of 256 KiB, and
 * gzipped with TXTSIEVE_JSONL_GZIP: the bytes `txtsieve --warc` writes to
 * FILE.jsonl (FILE.jsonl.gz). txtsieve_warc_finish writes out what is held
 * and ends the gzip member; a reader freed unfinished leaves it unwritten. A
 * write(2) that fails (EINTR is retried) fails the call that made it, finish
 * too, with -1 and the write's errno (ENOSPC, EFBIG, EBADF, ...), and every
 * later write and the finish with the same; txtsieve_warc_read_fd then gives
 * it as it gives a failed read's (to tell the two apart, read the file and
 * feed txtsieve_warc_write). NULL with errno EINVAL (an unknown flag or out
 * flag, a negative `fd`) or ENOMEM. */
TXTSIEVE_API txtsieve_warc *txtsieve_warc_new_jsonl_fd(unsigned flags, int fd, unsigned out_flags,
                                                       txtsieve_warc_damage_fn damaged, void *user);

/* Takes the file's next `size` bytes. 0, or -1 with errno EINVAL (NULL
 * reader, NULL data with a non-zero size, or a reader already finished),
 * ENOMEM, or ECANCELED (a function stopped it). Any split of a file into
 * writes gives the same calls. Damage is no failure. */
TXTSIEVE_API int txtsieve_warc_write(txtsieve_warc *w, const void *data, size_t size);

/* The file has ended: a record left open is damaged. 0, or -1 as for write. */
TXTSIEVE_API int txtsieve_warc_finish(txtsieve_warc *w);

/* Reads `fd` to its end through txtsieve_warc_write, then finishes. 0, or
 * -1 as for write, or with the errno of a failed read(2). */
TXTSIEVE_API int txtsieve_warc_read_fd(txtsieve_warc *w, int fd);

/* Fills *counts; zeroes for a NULL reader. */
TXTSIEVE_API void txtsieve_warc_get_counts(const txtsieve_warc *w, struct txtsieve_warc_counts *counts);

/* Fills the first `size` bytes of *totals (give sizeof *totals), zeroes past
 * the fields this library knows; zeroes for a NULL reader. 0, or -1 with
 * errno EINVAL for a NULL `totals`. */
TXTSIEVE_API int txtsieve_warc_get_totals(const txtsieve_warc *w, struct txtsieve_warc_totals *totals, size_t size);

/* Frees the reader; safe on NULL. */
TXTSIEVE_API void txtsieve_warc_free(txtsieve_warc *w);

/* The code page the old console (the command without arguments) uses: named
 * by the locale's code set (LC_ALL, LC_CTYPE, LANG, the first one set), 437
 * when it names none. A UTF-8 locale gives 437 here too, though the command
 * with arguments writes UTF-8 under it (TXTSIEVE_UTF8); a number without
 * tables of its own (1252) is given as it is, and converts as 437. */
TXTSIEVE_API unsigned txtsieve_code_page_from_environment(void);

/* The library's version, such as "2.0". */
TXTSIEVE_API const char *txtsieve_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TXTSIEVE_H */
