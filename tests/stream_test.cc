// txtsieve_stream as other programs use it: any split of a page gives
// txtsieve_convert's bytes, sinks that stop, one stream over many pages, a
// stream per thread, and the C++ Stream over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "random_page.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;

// The sinks' user pointer. The sinks append, so tests clear the strings between pages, while
// text_calls runs on. The default stop_at of -1 matches no call, as counting begins at 0.
struct Gathered {
    std::string text, links;
    int text_calls = 0;
    int stop_at = -1;  // the text call (counted from 0) that stops the page
};

int gather_text(void* user, const char* data, size_t size) {
    auto& g = *static_cast<Gathered*>(user);
    // The call is counted before the comparison and returns before the append, so the stopping
    // call shows in text_calls but its bytes do not show in text.
    if (g.text_calls++ == g.stop_at) return 1;
    g.text.append(data, size);
    return 0;
}
int gather_links(void* user, const char* data, size_t size) {
    static_cast<Gathered*>(user)->links.append(data, size);
    return 0;
}

// Converts the page in a single call, which gives the bytes the streamed results are compared
// with.
std::pair<std::string, std::string> converted(std::string_view page, unsigned code_page, unsigned flags) {
    txtsieve_output out;
    EXPECT_EQ(txtsieve_convert(page.data(), page.size(), code_page, flags, &out), 0);
    // The strings are copied by pointer and size before the output is freed, so they outlive it
    // and do not depend on a terminating zero.
    std::pair<std::string, std::string> r{std::string(out.text, out.text_size), std::string(out.links, out.links_size)};
    txtsieve_output_free(&out);
    return r;
}

// The sizes of the writes a page is cut into.
using Split = std::function<std::size_t(std::size_t at, std::mt19937& rng)>;

// Writes `page` in the pieces `split` gives and finishes it.
void stream_page(txtsieve_stream* s, std::string_view page, const Split& split, std::mt19937& rng) {
    for (std::size_t at = 0; at < page.size();) {
        // A split of 0 is raised to 1 so that the loop advances, and a split past the end is cut
        // to what is left. Pieces of 7 on a page of 10 bytes give 7 and then 3.
        const std::size_t n = std::min(std::max<std::size_t>(split(at, rng), 1), page.size() - at);
        // A failed ASSERT leaves only this helper; the caller carries on to its own comparisons.
        ASSERT_EQ(txtsieve_stream_write(s, page.data() + at, n), 0);
        at += n;
    }
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
}

// Pages a user would convert: this tree's own, and the HTML documentation
// the machine holds (the first few dozen, as found in order).
std::vector<std::string> real_pages() {
    std::vector<std::string> pages;
    for (const auto& dir : {fs::path(TXTSIEVE_SOURCE_DIR) / "examples", fs::path(TXTSIEVE_FIXTURES)})
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".htm") pages.push_back(read_file(entry.path()));
    std::vector<fs::path> docs;
    std::error_code error;
    // With an error code the iterator does not throw: a missing folder compares equal to end, so a
    // machine without documentation merely contributes no pages from here.
    for (fs::recursive_directory_iterator it("/usr/share/doc", error), end; it != end && docs.size() < 40; it.increment(error)) {
        if (error) break;
        if (it->is_regular_file(error) && it->path().extension() == ".html") docs.push_back(it->path());
    }
    // Directory order is unspecified. Sorting settles the order of the pages that were found, not
    // which 40 the walk met first.
    std::sort(docs.begin(), docs.end());
    for (const auto& doc : docs) pages.push_back(read_file(doc));
    // And one page of all of them end to end, past several blocks.
    std::string all;
    // Whole rounds of the pages are appended until the size is reached, so the result may run well
    // past 300 KiB. At least one page must be non-empty for the loop to end.
    while (all.size() < (300u << 10))
        for (const auto& p : std::vector<std::string>(pages)) all += p;
    pages.push_back(all);
    return pages;
}

TEST(Stream, AnySplitGivesTheWholePagesBytes) {
    // Each split sees the current offset and the generator. In the last one the offsets run 0, 1,
    // 20001, 40001: one byte first, and from then on every offset is odd and the pieces are large.
    // The random splits may give 0, which stream_page turns into 1.
    const std::vector<std::pair<const char*, Split>> splits = {
        {"whole", [](std::size_t, std::mt19937&) { return std::size_t(-1); }},
        {"one byte", [](std::size_t, std::mt19937&) { return std::size_t(1); }},
        {"two", [](std::size_t, std::mt19937&) { return std::size_t(2); }},
        {"seven", [](std::size_t, std::mt19937&) { return std::size_t(7); }},
        {"4095", [](std::size_t, std::mt19937&) { return std::size_t(4095); }},
        {"16 KiB + 1", [](std::size_t, std::mt19937&) { return std::size_t(16385); }},
        {"64 KiB", [](std::size_t, std::mt19937&) { return std::size_t(65536); }},
        {"random up to 300", [](std::size_t, std::mt19937& rng) { return std::size_t(rng() % 300); }},
        {"random up to 40000", [](std::size_t, std::mt19937& rng) { return std::size_t(rng() % 40000); }},
        {"one, then large", [](std::size_t at, std::mt19937&) { return at % 2 ? std::size_t(20000) : std::size_t(1); }},
    };
    // The fixed seed makes the random pages repeatable, and the same generator then drives the
    // random splits.
    std::mt19937 rng(1225);
    std::vector<std::pair<std::string, std::string>> pages;  // name, bytes
    for (int i = 0; i < 40; ++i) pages.emplace_back("random " + std::to_string(i), random_page(rng));
    int n = 0;
    for (auto& page : real_pages()) pages.emplace_back("real " + std::to_string(n++), std::move(page));
    // The flags as they change the bytes; 850 for the code page's tables.
    for (const unsigned flags : {0u, TXTSIEVE_UTF8, TXTSIEVE_DROP_SCRIPTS, TXTSIEVE_LF | TXTSIEVE_UTF8 | TXTSIEVE_DROP_SCRIPTS}) {
        Gathered g;
        // One stream serves all pages and splits under these flags, so state left over from one
        // page would also show up as a difference in the next.
        txtsieve_stream* s = txtsieve_stream_new(850, flags, gather_text, gather_links, &g);
        ASSERT_NE(s, nullptr);
        for (const auto& [name, page] : pages) {
            // The expected bytes depend on the page and the flags but not on the split, so they
            // are made once for all the splits.
            const auto [text, links] = converted(page, 850, flags);
            for (const auto& [how, split] : splits) {
                // One byte at a time only where it stays quick.
                if (std::string_view(how) == "one byte" && page.size() > (200u << 10)) continue;
                SCOPED_TRACE(name + ", " + how + ", flags " + std::to_string(flags));
                g.text.clear();
                g.links.clear();
                stream_page(s, page, split, rng);
                ASSERT_EQ(g.text, text);
                ASSERT_EQ(g.links, links);
            }
        }
        txtsieve_stream_free(s);
    }
}

TEST(Stream, TextArrivesWhileThePageIsWritten) {
    std::string chunk;
    while (chunk.size() < (64u << 10)) chunk += "<p>Some words &amp; more, <a href=\"x\">a link</a></p>\r\n";
    Gathered g;
    txtsieve_stream* s = txtsieve_stream_new(437, 0, gather_text, gather_links, &g);
    ASSERT_NE(s, nullptr);
    // Each chunk is at least 64 KiB, so 160 writes come to at least 10 MiB.
    constexpr int kWrites = 160;  // 10 MiB
    std::vector<std::size_t> received;
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(txtsieve_stream_write(s, chunk.data(), chunk.size()), 0);
        // Records the total delivered so far; the sink runs inside the write, so the size is
        // already up to date here.
        received.push_back(g.text.size());
    }
    // This check must stand before the finish, which could deliver held-back links and hide that
    // none came during the writes.
    EXPECT_GT(g.links.size(), 0u) << "the links come as they are found too";
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    txtsieve_stream_free(s);
    // Every chunk gives the same text: after each write all but a bounded
    // tail of the text so far has reached the sink.
    const std::size_t per_chunk = g.text.size() / kWrites;
    // The first writes pass easily because the text due is still within the allowance of 128 KiB.
    // A stream that kept its text until the finish would fail as soon as the amount due outgrew
    // that allowance.
    for (int i = 0; i < kWrites; ++i) {
        const std::size_t due = per_chunk * static_cast<std::size_t>(i + 1);
        EXPECT_LE(due, received[static_cast<std::size_t>(i)] + (128u << 10)) << "after write " << i;
    }
}

TEST(Stream, ASinkThatStopsEndsThePageAndTheNextWriteBeginsAnother) {
    // The page must be large enough to reach the sink in at least four calls, since the largest
    // stop_at is 3 and counting begins at 0.
    std::string page;
    while (page.size() < (1200u << 10)) page += "<p>line &eacute; <a href=u>l</a>\n";
    const auto [text, links] = converted(page, 437, 0);
    const auto [small_text, small_links] = converted("<b>next</b> page", 437, 0);
    for (const int stop_at : {0, 1, 3}) {
        SCOPED_TRACE(stop_at);
        Gathered g;
        g.stop_at = stop_at;
        txtsieve_stream* s = txtsieve_stream_new(437, 0, gather_text, gather_links, &g);
        ASSERT_NE(s, nullptr);
        int result = 0;
        std::size_t at = 0;
        // The loop ends at the first write that does not return 0, so nothing more is written to
        // the stopped page.
        for (; at < page.size() && result == 0; at += 4096)
            result = txtsieve_stream_write(s, page.data() + at, std::min<std::size_t>(4096, page.size() - at));
        // The chosen call may come only at the end of the page, so the finish is tried when no
        // write has reported the stop.
        if (result == 0) result = txtsieve_stream_finish(s);
        ASSERT_EQ(result, -1);
        EXPECT_EQ(errno, ECANCELED);
        const int calls = g.text_calls;
        // The stopping call is counted too, so a stop_at of 3 means four calls.
        EXPECT_EQ(calls, stop_at + 1) << "no call after the stop";
        EXPECT_TRUE(text.starts_with(g.text)) << "what came before the stop is the text's beginning";
        // The next write is a new page, with the same options.
        g.stop_at = -1;
        // What the stopped page delivered is still in the strings and has to go before the next
        // page is compared.
        g.text.clear();
        g.links.clear();
        // No reset or finish comes between the stop and this write: the stopped page must not need
        // one. The 16 is the length of the literal.
        ASSERT_EQ(txtsieve_stream_write(s, "<b>next</b> page", 16), 0);
        ASSERT_EQ(txtsieve_stream_finish(s), 0);
        EXPECT_EQ(g.text, small_text);
        EXPECT_EQ(g.links, small_links);
        txtsieve_stream_free(s);
    }
}

TEST(Stream, OneStreamOverManyPagesWithAResetMidway) {
    std::mt19937 rng(17);
    Gathered g;
    // The links sink may be null, unlike the text sink, which RefusesWhatItCannotTake shows to be
    // required.
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_UTF8, gather_text, nullptr, &g);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const std::string page = random_page(rng);
        // Every third page, starting with i = 1, is first written halfway and abandoned, then
        // written again in full, so the second writing must show no trace of the first.
        if (i % 3 == 1) {
            // Abandoned in the middle of whatever it was in: a tag, a comment, an entity.
            ASSERT_EQ(txtsieve_stream_write(s, page.data(), page.size() / 2), 0);
            txtsieve_stream_reset(s);
            // A reset cannot take back text the sink has already received, so the test drops it
            // here.
            g.text.clear();
        }
        ASSERT_EQ(txtsieve_stream_write(s, page.data(), page.size()), 0);
        ASSERT_EQ(txtsieve_stream_finish(s), 0);
        EXPECT_EQ(g.text, converted(page, 437, TXTSIEVE_UTF8).first);
        g.text.clear();
    }
    // An empty page, finished without a write, is a page too.
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    // The expected text comes from converting an empty page rather than being assumed empty.
    EXPECT_EQ(g.text, converted("", 437, TXTSIEVE_UTF8).first);
    txtsieve_stream_free(s);
}

TEST(Stream, RefusesWhatItCannotTake) {
    Gathered g;
    // Clearing errno before each call keeps a value left by an earlier refusal from satisfying the
    // next check.
    errno = 0;
    EXPECT_EQ(txtsieve_stream_new(437, 1u << 9, gather_text, gather_links, &g), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(txtsieve_stream_new(437, 0, nullptr, gather_links, &g), nullptr);
    EXPECT_EQ(errno, EINVAL);
    txtsieve_stream* s = txtsieve_stream_new(437, 0, gather_text, gather_links, &g);
    ASSERT_NE(s, nullptr);
    errno = 0;
    EXPECT_EQ(txtsieve_stream_write(s, nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // A null pointer is refused only together with a size; with zero bytes it is a valid write
    // that does nothing wrong.
    EXPECT_EQ(txtsieve_stream_write(s, nullptr, 0), 0);
    errno = 0;
    EXPECT_EQ(txtsieve_stream_write(nullptr, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(txtsieve_stream_finish(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // Both calls return nothing, so the test is simply that they accept null and come back.
    txtsieve_stream_reset(nullptr);
    txtsieve_stream_free(nullptr);
    txtsieve_stream_free(s);
}

// A sink that calls back into the stream it serves: each such call is
// refused with EINVAL and changes nothing, so the outer call's bytes are
// txtsieve_convert's.
struct Reentrant {
    // Filled in after construction, because creating the stream already needs the address of this
    // object as its user pointer.
    txtsieve_stream* stream = nullptr;
    std::string text, links;
    int calls = 0, refused = 0;
    std::string kind;  // what the sink calls
    void call_back() {
        ++calls;
        errno = 0;
        int got = 0;
        // The branches reduce the different results to one int; set_encoding returns a name, so
        // its null becomes -1.
        if (kind == "write") got = txtsieve_stream_write(stream, "<p>more</p>", 11);
        else if (kind == "finish") got = txtsieve_stream_finish(stream);
        else if (kind == "set_base_url") got = txtsieve_stream_set_base_url(stream, "http://example.com/");
        else if (kind == "set_encoding") got = txtsieve_stream_set_encoding(stream, "utf-8") ? 0 : -1;
        else txtsieve_stream_reset(stream);
        // A reset returns nothing, so its calls are counted as refused outright, and the
        // comparison of the bytes is what shows that it changed nothing.
        if (kind == "reset" || (got == -1 && errno == EINVAL)) ++refused;
    }
};
int reentrant_text(void* user, const char* data, size_t size) {
    auto& r = *static_cast<Reentrant*>(user);
    // The data is stored before the stream is called again, so the bytes kept do not depend on
    // what the inner call does.
    r.text.append(data, size);
    r.call_back();
    return 0;
}
int reentrant_links(void* user, const char* data, size_t size) {
    auto& r = *static_cast<Reentrant*>(user);
    r.links.append(data, size);
    r.call_back();
    return 0;
}

TEST(Stream, ASinkThatCallsItsOwnStreamIsRefused) {
    // Enough text and links that the sinks are called during the writes, not
    // only at the finish.
    std::string page;
    for (int i = 0; i < 20000; ++i) page += "<p>paragraph " + std::to_string(i) + " <a href=\"p" + std::to_string(i) + ".htm\">link</a>\n";
    for (const unsigned flags : {0u, TXTSIEVE_DECODE, TXTSIEVE_LAYOUT}) {
        const auto expected = converted(page, 437, flags);
        for (const char* kind : {"write", "finish", "set_base_url", "set_encoding", "reset"}) {
            SCOPED_TRACE(std::string(kind) + ", flags " + std::to_string(flags));
            Reentrant r;
            r.kind = kind;
            r.stream = txtsieve_stream_new(437, flags, reentrant_text, reentrant_links, &r);
            ASSERT_NE(r.stream, nullptr);
            // Only a stream with the layout accepts this call. It is made outside the sinks, where
            // it must succeed.
            if (flags & TXTSIEVE_LAYOUT) {
                ASSERT_EQ(txtsieve_stream_set_base_url(r.stream, nullptr), 0);
            }
            for (std::size_t at = 0; at < page.size(); at += 4096)
                ASSERT_EQ(txtsieve_stream_write(r.stream, page.data() + at, std::min<std::size_t>(4096, page.size() - at)), 0);
            // The count is split here to prove that the sinks ran, and were refused, both during
            // the writes and during the finish.
            const int calls_in_writes = r.calls;
            ASSERT_EQ(txtsieve_stream_finish(r.stream), 0);
            EXPECT_GT(calls_in_writes, 0);
            EXPECT_GT(r.calls, calls_in_writes);
            // Equal counts mean that no call from inside a sink got through.
            EXPECT_EQ(r.refused, r.calls);
            EXPECT_EQ(r.text, expected.first);
            EXPECT_EQ(r.links, expected.second);
            // Outside its sinks the stream takes calls again.
            r.kind = "none";
            r.text.clear();
            r.links.clear();
            // The page goes in as one write this time, and must still give the text that the
            // pieces of 4096 bytes gave.
            ASSERT_EQ(txtsieve_stream_write(r.stream, page.data(), page.size()), 0);
            ASSERT_EQ(txtsieve_stream_finish(r.stream), 0);
            EXPECT_EQ(r.text, expected.first);
            txtsieve_stream_free(r.stream);
        }
    }
}

// The settings a stream would ignore are refused: the encoding needs a
// stream that decodes, the base URL the layout, which alone resolves links.
TEST(Stream, SettingsAStreamWouldIgnoreAreRefused) {
    // The two booleans are the expected answers for a stream made with these flags.
    struct Case {
        unsigned flags;
        bool takes_encoding, takes_base_url;
    };
    const Case cases[] = {
        {0, false, false},
        {TXTSIEVE_UTF8 | TXTSIEVE_LF, false, false},
        {TXTSIEVE_DROP_SCRIPTS, false, false},
        {TXTSIEVE_DECODE, true, false},
        {TXTSIEVE_DECODE | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS, true, false},
        {TXTSIEVE_LAYOUT, true, true},
        {TXTSIEVE_LAYOUT | TXTSIEVE_CRLF, true, true},
        {TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN, true, true},
    };
    // The byte E9 and the relative link make a changed encoding or a leftover base URL visible in
    // the output of streams that use them.
    const std::string page = "<meta charset=windows-1252><p>caf\xE9 <a href=\"x/y.htm\">y</a>";
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        Gathered g;
        txtsieve_stream* s = txtsieve_stream_new(437, c.flags, gather_text, gather_links, &g);
        ASSERT_NE(s, nullptr);
        errno = 0;
        // The name comes back in its standard capitals, not as the caller spelled it.
        const char* name = txtsieve_stream_set_encoding(s, "iso-8859-7");
        if (c.takes_encoding) {
            EXPECT_STREQ(name, "ISO-8859-7");
        } else {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(errno, EINVAL);
        }
        errno = 0;
        // A null name returns null whether or not the stream takes encodings, so errno alone tells
        // the cases apart: 0 when accepted, EINVAL when refused.
        EXPECT_EQ(txtsieve_stream_set_encoding(s, nullptr), nullptr);
        EXPECT_EQ(errno, c.takes_encoding ? 0 : EINVAL);
        errno = 0;
        EXPECT_EQ(txtsieve_stream_set_base_url(s, "http://example.com/a/"), c.takes_base_url ? 0 : -1);
        if (!c.takes_base_url) {
            EXPECT_EQ(errno, EINVAL);
        }
        errno = 0;
        // Where base URLs are taken, null withdraws the one set above. Otherwise the links would
        // resolve against it and differ from the one-call conversion, which is given no base.
        EXPECT_EQ(txtsieve_stream_set_base_url(s, nullptr), c.takes_base_url ? 0 : -1);
        if (!c.takes_base_url) {
            EXPECT_EQ(errno, EINVAL);
        }
        // A refused setting changed nothing: the page converts as in one call.
        ASSERT_EQ(txtsieve_stream_write(s, page.data(), page.size()), 0);
        ASSERT_EQ(txtsieve_stream_finish(s), 0);
        const auto expected = converted(page, 437, c.flags);
        EXPECT_EQ(g.text, expected.first);
        EXPECT_EQ(g.links, expected.second);
        txtsieve_stream_free(s);
    }
    // The C++ stream says so by its exception.
    Stream plain([](std::string_view) {}, {}, Options{});
    // Default options ask for neither decoding nor the layout, so both settings are refused.
    EXPECT_THROW(plain.set_encoding("utf-8"), std::invalid_argument);
    EXPECT_THROW(plain.set_base_url("http://example.com/"), std::invalid_argument);
}

TEST(Stream, EightThreadsEachWithAStream) {
    std::mt19937 rng(8);
    std::vector<std::string> pages;
    for (int i = 0; i < 24; ++i) pages.push_back(random_page(rng));
    std::vector<std::string> expected;
    // The expected bytes are made before any thread starts and are only read afterwards. Text and
    // links are joined into one string, as in the comparison below.
    for (const auto& page : pages) expected.push_back(converted(page, 850, 0).first + converted(page, 850, 0).second);
    // Each thread writes only its own element, so no lock is needed. A count above 0 is the number
    // of pages that differed, and -1 means that the stream could not be created.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index t is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, t] {
            Gathered g;
            txtsieve_stream* s = txtsieve_stream_new(850, 0, gather_text, gather_links, &g);
            if (!s) {
                wrong[t] = -1;
                return;
            }
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < pages.size(); ++i) {
                    // Each thread starts at a different page and wraps around: thread 3 begins
                    // with page 3, and at i = 22 it takes page 25 % 24 = 1.
                    const std::string& page = pages[(i + static_cast<std::size_t>(t)) % pages.size()];
                    // Each thread cuts its pages its own way.
                    const std::size_t piece = 1 + static_cast<std::size_t>(t) * 997;
                    // The piece sizes run from 1 byte for thread 0 through 998 for thread 1 to
                    // 6980 for thread 7.
                    for (std::size_t at = 0; at < page.size(); at += piece)
                        txtsieve_stream_write(s, page.data() + at, std::min(piece, page.size() - at));
                    txtsieve_stream_finish(s);
                    if (g.text + g.links != expected[(i + static_cast<std::size_t>(t)) % pages.size()]) ++wrong[t];
                    g.text.clear();
                    g.links.clear();
                }
            }
            txtsieve_stream_free(s);
        });
    }
    // The joins must come before wrong is read, and before the locals that the threads refer to go
    // out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(Stream, TheCppStream) {
    const std::string page = "<p>caf&eacute; <a href=x>y</a>\x1a";
    const Output whole = convert(page, {850});
    std::string text, links;
    // The sinks hold references to text and links, so both strings must outlive the stream and any
    // stream it is moved into.
    Stream stream([&](std::string_view t) { text += t; }, [&](std::string_view l) { links += l; }, {850});
    for (const char c : page) stream.write(std::string_view(&c, 1));
    stream.finish();
    EXPECT_EQ(text, whole.text);
    EXPECT_EQ(links, whole.links);

    // A sink that throws stops the page; the exception comes out of the call.
    int calls = 0;
    // The first call throws and later ones do not, so the same stream can show both the failure
    // and the recovery. No links sink is given.
    Stream throwing([&](std::string_view) {
        if (calls++ == 0) throw std::runtime_error("enough");
    });
    throwing.write(page);  // a page this small goes out at its end
    EXPECT_THROW(throwing.finish(), std::runtime_error);
    // After the exception the stream must take a new page without a reset.
    throwing.write(page);
    EXPECT_NO_THROW(throwing.finish());
    // One call threw and one succeeded, so each of these small pages reached the sink in a single
    // call.
    EXPECT_EQ(calls, 2);
    // Moved, it is the same stream.
    Stream moved = std::move(stream);
    // Only the text is cleared, and only the text is compared after the move. It still arrives
    // here because the moved sink refers to the same string.
    text.clear();
    moved.write(page);
    moved.finish();
    EXPECT_EQ(text, whole.text);
    // An empty text sink is refused on construction, as a null one is by the C function.
    EXPECT_THROW(Stream(Stream::Sink{}), std::invalid_argument);
}

}  // namespace
}  // namespace txtsieve::testing
