// The WARC reader of the C interface as a program calls it: fields, text and
// links of each record, damage, any split of the file, a descriptor, a stop
// from the caller, JSON Lines to a descriptor as the command writes them, and
// the calls it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "run_binary.h"
#include "sanitized.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.h"
#include "warc/warc_test_support.h"

namespace txtsieve::testing {
namespace {

using warc::testing::compress;
using warc::testing::html_response;
using warc::testing::http_response;
using warc::testing::response_headers;
using warc::testing::warc_record;

// Everything the reader told, one line a call.
struct Log {
    // Built up in the order the calls come, so that one string comparison checks both what was
    // told and its order.
    std::string text;
    std::string record_text, record_links;  // the record's pieces joined: they may come in any size
    // The default of -1 never equals a count that starts at 0, so the reader runs to the end.
    int stop_at_begin = -1;  // the begin that gives non-zero, counted from 0
    int begins = 0;
};

// Takes the size the reader gives, so nothing here depends on a terminating zero after the field.
std::string field(const char* data, size_t size) { return std::string(data, size); }

// " truncated WHY", or nothing for a whole payload; the two fields must agree.
std::string truncated(const txtsieve_warc_record* r) {
    // A disagreement is written into the log instead of being asserted here, so the exact
    // comparison of the log fails and shows which record it was.
    if (r->truncated != (*r->truncation != '\0')) return " (truncated and truncation disagree)";
    return r->truncated ? std::string(" truncated ") + r->truncation : "";
}

// Makes a reader whose five callbacks all write to `log` through the user pointer, so `log` must
// outlive the reader. The lambdas capture nothing, which lets them pass as plain function
// pointers. The result is null when the library refuses the flags, and the caller frees it.
txtsieve_warc* reader(Log& log, unsigned flags = 0) {
    return txtsieve_warc_new(
        flags,
        [](void* u, const txtsieve_warc_record* r) {
            auto* l = static_cast<Log*>(u);
            // An empty field still leaves its separating space, so a record with neither date nor
            // id shows three spaces between URI and status. The encoding is logged here and again
            // at the end: the tests expect it empty at the begin and known at the end.
            l->text += "begin " + std::to_string(r->offset) + " " + field(r->type, r->type_size) + " " +
                       field(r->uri, r->uri_size) + " " + field(r->date, r->date_size) + " " +
                       field(r->record_id, r->record_id_size) + " " + std::to_string(r->status) + " " +
                       field(r->media_type, r->media_type_size) + ";" + field(r->charset, r->charset_size) +
                       " [" + r->encoding + "]" + truncated(r) + "\n";
            // Compares before counting up: with stop_at_begin 1 the first begin compares 0 and
            // goes on, the second compares 1 and returns 1, which stops the reader.
            return l->begins++ == l->stop_at_begin ? 1 : 0;
        },
        [](void* u, const char* d, size_t n) {
            static_cast<Log*>(u)->record_text.append(d, n);
            return 0;
        },
        [](void* u, const char* d, size_t n) {
            static_cast<Log*>(u)->record_links.append(d, n);
            return 0;
        },
        [](void* u, const txtsieve_warc_record* r) {
            auto* l = static_cast<Log*>(u);
            // Text and links are logged only here, once joined. Logging each piece as it came
            // would make the log depend on how the input was split, and the split test compares
            // logs exactly.
            l->text += "text " + l->record_text + "|\nlinks " + l->record_links + "|\nend " + field(r->uri, r->uri_size) +
                       " [" + r->encoding + "]" + truncated(r) + "\n";
            // Without clearing, the next record's text and links would begin with this one's.
            l->record_text.clear();
            l->record_links.clear();
            return 0;
        },
        [](void* u, unsigned long long offset, const char* what, int open) {
            static_cast<Log*>(u)->text += "damage " + std::to_string(offset) + " " + what + (open ? " open" : "") + "\n";
        },
        &log);
}

// Five pieces, each for one path: a plain page, a request that is skipped, a gzipped Latin-1 page
// marked as truncated, a broken version line, and a resource with no HTTP response, date or id.
// Other tests rely on this make-up: large_file erases the broken line, and the stop test counts
// the begins.
const std::string kFile =
    html_response("http://a/", "<p>One <a href=\"x\">x</a>") + warc_record("WARC-Type: request\r\n", "GET /") +
    warc_record(response_headers("http://b/", 2) + "WARC-Truncated: length\r\n",
                http_response("Content-Type: text/html; charset=latin1\r\nContent-Encoding: gzip\r\n",
                              compress("<h1>Caf\xe9</h1>"))) +
    "WARX/1.0\r\n\r\n" +
    warc_record("WARC-Type: resource\r\nWARC-Target-URI: file:///c\r\nContent-Type: application/xhtml+xml\r\n", "<p>c");

TEST(WarcLibrary, RecordsFieldsTextAndLinks) {
    Log log;
    txtsieve_warc* w = reader(log);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(txtsieve_warc_write(w, kFile.data(), kFile.size()), 0);
    ASSERT_EQ(txtsieve_warc_finish(w), 0);
    const std::string second = std::to_string(kFile.find("WARC/1.0", 1 + kFile.find("WARC/1.0", 1)));
    const std::size_t bad = kFile.find("WARX");
    // The declared latin1 is reported as windows-1252, and its byte E9 comes out as the UTF-8 pair
    // C3 A9. The broken line is 12 bytes with its two line ends, so the resource begins at bad +
    // 12. Having no HTTP response, it has status -1. Without the layout flag a link is given as
    // its tag.
    EXPECT_EQ(log.text,
              "begin 0 response http://a/ 2024-01-02T03:04:05Z <urn:uuid:1> 200 text/html; []\n"
              "text One x\n\n|\nlinks <a href=\"x\">\n|\nend http://a/ [UTF-8]\n"
              "begin " + second + " response http://b/ 2024-01-02T03:04:05Z <urn:uuid:2> 200 text/html;latin1 [] truncated length\n"
              "text Caf\xc3\xa9\n\n|\nlinks |\nend http://b/ [windows-1252] truncated length\n"
              "damage " + std::to_string(bad) + " missing WARC/ version line\n"
              "begin " + std::to_string(bad + 12) + " resource file:///c   -1 application/xhtml+xml; []\n"
              "text c\n\n|\nlinks |\nend file:///c [UTF-8]\n");
    txtsieve_warc_counts counts;
    txtsieve_warc_get_counts(w, &counts);
    // The pages a and b and the resource are converted, the request is skipped, and the broken
    // line is the one damage. bytes_in covers the whole file, the skipped and damaged parts too.
    EXPECT_EQ(counts.converted, 3u);
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_EQ(counts.damaged, 1u);
    EXPECT_EQ(counts.bytes_in, kFile.size());
    // One file a reader.
    EXPECT_EQ(txtsieve_warc_write(w, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    txtsieve_warc_free(w);
}

// With TXTSIEVE_LAYOUT each record's links resolve against its own URI.
TEST(WarcLibrary, TheLayoutResolvesLinksAgainstTheRecord) {
    // The relative x.htm replaces p.htm under /dir/, while /y replaces the whole path. The second
    // URI stands in angle brackets: they must be left out when links are resolved, yet the URI is
    // still reported with them.
    const std::string file = html_response("http://a.example/dir/p.htm", "<p><a href=\"x.htm\">x</a>") +
                             warc_record("WARC-Type: resource\r\nWARC-Target-URI: <http://b.example/>\r\n"
                                         "Content-Type: text/html\r\n",
                                         "<a href=\"/y\">y</a>");
    Log log;
    txtsieve_warc* w = reader(log, TXTSIEVE_LAYOUT);
    ASSERT_EQ(txtsieve_warc_write(w, file.data(), file.size()), 0);
    ASSERT_EQ(txtsieve_warc_finish(w), 0);
    txtsieve_warc_free(w);
    EXPECT_NE(log.text.find("links http://a.example/dir/x.htm\n|\nend http://a.example/dir/p.htm"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("links http://b.example/y\n|\nend <http://b.example/>"), std::string::npos) << log.text;
}

TEST(WarcLibrary, EverySplitAndADescriptorGiveTheSame) {
    // Two gzip members cut at byte 300 of the plain file, a place chosen without regard to where
    // records begin, so the reader has to carry its state from one member into the next.
    const std::string file = compress(kFile.substr(0, 300)) + compress(kFile.substr(300));
    Log whole;
    txtsieve_warc* w = reader(whole);
    ASSERT_EQ(txtsieve_warc_write(w, file.data(), file.size()), 0);
    ASSERT_EQ(txtsieve_warc_finish(w), 0);
    txtsieve_warc_free(w);
    // Makes sure that the reference log reaches the last record; otherwise the splits could agree
    // with a log that is itself cut short.
    ASSERT_NE(whole.text.find("end file:///c"), std::string::npos) << whole.text;
    // Both ends are included, so the first and the last round each make one empty write, which
    // must succeed and change nothing.
    for (std::size_t at = 0; at <= file.size(); ++at) {
        Log split;
        w = reader(split);
        ASSERT_EQ(txtsieve_warc_write(w, file.data(), at), 0);
        ASSERT_EQ(txtsieve_warc_write(w, file.data() + at, file.size() - at), 0);
        ASSERT_EQ(txtsieve_warc_finish(w), 0);
        txtsieve_warc_free(w);
        ASSERT_EQ(split.text, whole.text) << "split at " << at;
    }
    TempDir dir;
    write_file(dir.path("f.warc.gz"), file);
    const int fd = ::open(dir.path("f.warc.gz").c_str(), O_RDONLY);
    Log read;
    w = reader(read);
    // No finish follows: reading the descriptor to its end also finishes the reader, or the log
    // would not match that of the finished one.
    EXPECT_EQ(txtsieve_warc_read_fd(w, fd), 0);
    ::close(fd);
    txtsieve_warc_free(w);
    EXPECT_EQ(read.text, whole.text);
    // A descriptor that cannot be read gives its errno.
    Log bad;
    w = reader(bad);
    EXPECT_EQ(txtsieve_warc_read_fd(w, -1), -1);
    EXPECT_EQ(errno, EBADF);
    txtsieve_warc_free(w);
}

// A record damaged after its begin ends at once, with the text of what came,
// marked damaged; the JSON Lines say so in a last key, and the totals count it.
TEST(WarcLibrary, ARecordCutShortEndsWithWhatCame) {
    const std::string whole = html_response("http://a/", "<p>One") + html_response("http://b/", "<p>Two words here", 2);
    // Cuts right after "words", so the second record lacks at least the five bytes of " here" that
    // its Content-Length still counts.
    const std::string file = whole.substr(0, whole.find("words") + 5);
    const std::string second = std::to_string(whole.find("WARC/1.0", 1));
    Log log;
    txtsieve_warc* w = reader(log);
    ASSERT_EQ(txtsieve_warc_write(w, file.data(), file.size()), 0);
    ASSERT_EQ(txtsieve_warc_finish(w), 0);
    // The damage is told between begin and end, flagged as open, and its offset is where the
    // record starts, not where the file stops. The text that had come is still given before the
    // end.
    EXPECT_EQ(log.text.substr(log.text.find("begin " + second)),
              "begin " + second + " response http://b/ 2024-01-02T03:04:05Z <urn:uuid:2> 200 text/html; []\n"
              "damage " + second + " Content-Length runs past the end of the file open\n"
              "text Two words\n\n|\nlinks |\nend http://b/ [UTF-8] truncated damaged\n");
    txtsieve_warc_totals totals;
    // Filled with ones first, so that a field the call failed to write would show up as a huge
    // number.
    std::memset(&totals, 0xFF, sizeof totals);
    ASSERT_EQ(txtsieve_warc_get_totals(w, &totals, sizeof totals), 0);
    // The cut record counts three times over: as converted, as truncated and as damaged.
    EXPECT_EQ(totals.converted, 2u);
    EXPECT_EQ(totals.truncated, 1u);
    EXPECT_EQ(totals.damaged, 1u);
    EXPECT_EQ(totals.bytes_in, file.size());
    // A caller built before a field came gets the ones it knows; one built
    // after, zeroes for those this library does not know.
    unsigned long long older[2] = {7, 7};
    // The size admits only the first field, so that one is set to the converted count of 2 and the
    // 7 behind it must stay.
    ASSERT_EQ(txtsieve_warc_get_totals(w, reinterpret_cast<txtsieve_warc_totals*>(older), sizeof(unsigned long long)), 0);
    EXPECT_EQ(older[0], 2u);
    EXPECT_EQ(older[1], 7u) << "nothing past the size given";
    // Two elements longer than the library's struct. The last one it knows must be 1, and the
    // first beyond it must change from all ones to 0.
    unsigned long long newer[sizeof totals / sizeof(unsigned long long) + 2];
    std::memset(newer, 0xFF, sizeof newer);
    ASSERT_EQ(txtsieve_warc_get_totals(w, reinterpret_cast<txtsieve_warc_totals*>(newer), sizeof newer), 0);
    EXPECT_EQ(newer[sizeof totals / sizeof(unsigned long long) - 1], 1u);
    EXPECT_EQ(newer[sizeof totals / sizeof(unsigned long long)], 0u);
    EXPECT_EQ(txtsieve_warc_get_totals(w, nullptr, 8), -1);
    EXPECT_EQ(errno, EINVAL);
    txtsieve_warc_free(w);

    std::string lines;
    w = txtsieve_warc_new_jsonl(
        0,
        [](void* u, const char* d, size_t n) {
            static_cast<std::string*>(u)->append(d, n);
            return 0;
        },
        nullptr, &lines);
    ASSERT_EQ(txtsieve_warc_write(w, file.data(), file.size()), 0);
    ASSERT_EQ(txtsieve_warc_finish(w), 0);
    txtsieve_warc_free(w);
    // Line ends inside a text are escaped in JSON, so the first real newline closes the first
    // record's line and the rest is the second's.
    EXPECT_EQ(lines.substr(lines.find('\n') + 1),
              "{\"uri\":\"http://b/\",\"date\":\"2024-01-02T03:04:05Z\",\"record_id\":\"<urn:uuid:2>\",\"status\":200,"
              "\"encoding\":\"UTF-8\",\"text\":\"Two words\\n\\n\",\"links\":[],\"truncated\":\"damaged\"}\n");
    // First and last match are the same only if the word occurs at most once. The line above has
    // shown it in the second record, so the first has none.
    EXPECT_EQ(lines.find("truncated"), lines.rfind("truncated")) << "a whole record's line is as it was";
}

// kFile's records without its damage, and a page of random words whose line,
// gzipped too, is larger than the descriptor's writes.
std::string large_file() {
    // A copy is changed, as kFile itself is shared by the tests.
    std::string file = kFile;
    const std::size_t damage = file.find("WARX/1.0\r\n\r\n");
    file.erase(damage, std::strlen("WARX/1.0\r\n\r\n"));
    std::string page;
    // A fixed seed gives the same page on each run, so the command and the library can be
    // compared. The 32-bit product wraps by design.
    std::uint32_t random = 1;
    for (int i = 0; i < 20000; ++i) {
        page += "<p>";
        for (int word = 0; word < 8; ++word, page += ' ') {
            for (int letter = 0; letter < 5; ++letter) {
                random = random * 1103515245u + 12345u;
                // Takes the upper bits, since the low bits of such a generator repeat quickly.
                // Each letter carries about 4.7 bits, so the 40 letters of a paragraph need some
                // 23 bytes even when compressed, and 20000 paragraphs stay well over 256 KiB.
                page += static_cast<char>('a' + (random >> 16) % 26);
            }
        }
        page += "<a href=\"/x/" + std::to_string(i) + "\">a link</a>\n";
    }
    return file + html_response("http://big/", page, 9);
}

// Feeds `file` to `w` in pieces; the first failure's errno, or 0.
int feed_in_pieces(txtsieve_warc* w, const std::string& file) {
    for (std::size_t at = 0; at < file.size(); at += 4096) {
        // The last piece is whatever remains: 10000 bytes go as 4096, 4096 and 1808. errno is
        // returned at once, before another call can change it.
        if (txtsieve_warc_write(w, file.data() + at, std::min<std::size_t>(4096, file.size() - at)) != 0) return errno;
    }
    return txtsieve_warc_finish(w) == 0 ? 0 : errno;
}

TEST(WarcLibrary, JsonLinesToADescriptorAreTheCommandsBytes) {
    TempDir dir;
    write_file(dir.path("f.warc"), large_file());
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        Launch command;
        command.dir = dir.path();
        command.args = {"--warc", "f.warc"};
        // Goes in after --warc, so the file name stays last.
        if (gzip) command.args.insert(command.args.begin() + 1, "--gzip");
        ASSERT_EQ(run(command).status, 0);
        const std::string want = read_file(dir.path(gzip ? "f.warc.jsonl.gz" : "f.warc.jsonl"));
        ASSERT_GT(want.size(), 256u * 1024) << "the lines need more than one write";

        // Fed in pieces, and read from a descriptor: the same bytes.
        for (const bool by_fd : {false, true}) {
            SCOPED_TRACE(by_fd ? "txtsieve_warc_read_fd" : "txtsieve_warc_write");
            // Each round writes the same file, so it is emptied here; leftovers of a longer
            // earlier output would spoil the comparison.
            const int out = ::open(dir.path("lib").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out, 0);
            // The layout flag matches what the command does by default with --warc; with other
            // flags the text and links could differ from its output.
            txtsieve_warc* w =
                txtsieve_warc_new_jsonl_fd(TXTSIEVE_LAYOUT, out, gzip ? TXTSIEVE_JSONL_GZIP : 0, nullptr, nullptr);
            ASSERT_NE(w, nullptr);
            if (by_fd) {
                const int in = ::open(dir.path("f.warc").c_str(), O_RDONLY | O_CLOEXEC);
                EXPECT_EQ(txtsieve_warc_read_fd(w, in), 0);
                ::close(in);
            } else {
                EXPECT_EQ(feed_in_pieces(w, read_file(dir.path("f.warc"))), 0);
            }
            txtsieve_warc_totals totals{};
            txtsieve_warc_get_totals(w, &totals, sizeof totals);
            // Three records from kFile and the large page.
            EXPECT_EQ(totals.converted, 4u);
            txtsieve_warc_free(w);
            EXPECT_EQ(::close(out), 0) << "the descriptor is left open, the caller's";
            const std::string got = read_file(dir.path("lib"));
            // Compared as a bool so that a failure prints the two sizes and not hundreds of
            // kilobytes of lines.
            EXPECT_TRUE(got == want) << got.size() << " bytes, the command's " << want.size();
        }
    }
}

// A write that fails fails the call that made it with its errno, every later
// one too; lines still held fail the finish that writes them.
TEST(WarcLibrary, AFailedWriteToTheDescriptorGivesItsErrno) {
    // With its reading end closed, a write to the pipe fails with EPIPE.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    struct Case {
        const char* what;
        int fd;
        int error;
    };
    // Opening this device works, but a write to it fails with ENOSPC, as on a full disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Case cases[] = {{"/dev/full", full, ENOSPC}, {"a pipe no one reads", ends[1], EPIPE}};
    struct sigaction ignore{}, was{};
    ignore.sa_handler = SIG_IGN;
    // A write to a pipe without a reader raises SIGPIPE, which would by default end the whole test
    // program before EPIPE could be seen. The old action is kept and put back after the loop.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &was), 0);
    const std::string large = large_file();
    for (const Case& c : cases) {
        for (const unsigned out_flags : {0u, unsigned{TXTSIEVE_JSONL_GZIP}}) {
            SCOPED_TRACE(std::string(c.what) + (out_flags ? ", gzip" : ", plain"));
            // Lines that fit in what is held: the finish fails.
            txtsieve_warc* w = txtsieve_warc_new_jsonl_fd(0, c.fd, out_flags, nullptr, nullptr);
            ASSERT_NE(w, nullptr);
            // Succeeds although the descriptor cannot take a byte, because these few lines are
            // only held so far.
            EXPECT_EQ(txtsieve_warc_write(w, kFile.data(), kFile.size()), 0);
            errno = 0;
            EXPECT_EQ(txtsieve_warc_finish(w), -1);
            EXPECT_EQ(errno, c.error);
            txtsieve_warc_free(w);
            // More than is held: the write fails, and stays failed.
            w = txtsieve_warc_new_jsonl_fd(0, c.fd, out_flags, nullptr, nullptr);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(txtsieve_warc_write(w, large.data(), large.size()), -1);
            EXPECT_EQ(errno, c.error);
            // Cleared so that the same error seen again must have been set by the next call, which
            // shows that the reader remembers its failure.
            errno = 0;
            EXPECT_EQ(txtsieve_warc_write(w, kFile.data(), kFile.size()), -1);
            EXPECT_EQ(errno, c.error);
            errno = 0;
            EXPECT_EQ(txtsieve_warc_finish(w), -1);
            EXPECT_EQ(errno, c.error);
            txtsieve_warc_free(w);
        }
    }
    ::sigaction(SIGPIPE, &was, nullptr);
    ::close(full);
    ::close(ends[1]);
}

#ifdef TXTSIEVE_LIMITS_MEMORY
// Memory that runs out in the reader fails the call with ENOMEM, and is no damage.
TEST(WarcLibrary, MemoryRunningOutFailsTheCall) {
    // Made before memory is withheld, so that only the reader's own allocations can fail.
    const std::string file = compress(kFile);
    struct Told {
        int damages = 0;
        txtsieve_warc* w = nullptr;
    } told;
    // The first function creates the reader and the second feeds it. Both report by number, where
    // 10 means that no reader was made and 0 that all went as expected.
    const int got = warc::testing::without_memory(
        [&] {
            told.w = txtsieve_warc_new_jsonl(
                0, [](void*, const char*, size_t) { return 0; },
                [](void* u, unsigned long long, const char*, int) { ++static_cast<Told*>(u)->damages; }, &told);
            return told.w ? 0 : 10;
        },
        [&] {
            errno = 0;
            if (txtsieve_warc_write(told.w, file.data(), file.size()) != -1) return 11;
            if (errno != ENOMEM) return 12;
            if (told.damages != 0) return 13;
            if (txtsieve_warc_finish(told.w) != -1 || errno != ENOMEM) return 14;
            return 0;
        });
    EXPECT_EQ(got, 0) << "11: no failure, 12: not ENOMEM, 13: damage told, 14: finish did not fail so";
}
#endif

TEST(WarcLibrary, StopsAndRefusals) {
    Log log;
    log.stop_at_begin = 1;
    txtsieve_warc* w = reader(log);
    EXPECT_EQ(txtsieve_warc_write(w, kFile.data(), kFile.size()), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(log.text.find("end http://b/"), std::string::npos);
    // Even an empty write reports the stop, though it has nothing to convert.
    EXPECT_EQ(txtsieve_warc_write(w, "", 0), -1);
    EXPECT_EQ(errno, ECANCELED) << "a stopped reader stays stopped";
    txtsieve_warc_free(w);

    errno = 0;
    EXPECT_EQ(reader(log, 64u), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(txtsieve_warc_new(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(txtsieve_warc_write(nullptr, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // All five flags are accepted together; only the unknown bit above was refused.
    w = reader(log, TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS | TXTSIEVE_DECODE | TXTSIEVE_LAYOUT);
    ASSERT_NE(w, nullptr);
    // Null data with a size is refused, but the reader is not spoiled by it: the finish below
    // still succeeds, with no input at all, and only a second finish fails.
    EXPECT_EQ(txtsieve_warc_write(w, nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(txtsieve_warc_finish(w), 0);
    EXPECT_EQ(txtsieve_warc_finish(w), -1);
    txtsieve_warc_free(w);
    txtsieve_warc_free(nullptr);
    // The descriptor's reader: unknown flags and out flags, no descriptor.
    EXPECT_EQ(txtsieve_warc_new_jsonl_fd(64u, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // The bit next to the gzip flag, which is not a known output flag.
    EXPECT_EQ(txtsieve_warc_new_jsonl_fd(0, 1, TXTSIEVE_JSONL_GZIP << 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(txtsieve_warc_new_jsonl_fd(0, -1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Starts from ones, so the zeroes checked below must have been written by the call, even
    // though it was given no reader.
    txtsieve_warc_counts counts{1, 1, 1, 1, 1, 1};
    txtsieve_warc_get_counts(nullptr, &counts);
    EXPECT_EQ(counts.converted + counts.bytes_in, 0u);
}

}  // namespace
}  // namespace txtsieve::testing
