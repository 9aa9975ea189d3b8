/*
 * Runs WARC records built in memory through LinesConverter and RecordConverter and checks their
 * output, final status and failure(). convert_both makes the same file into lines in two ways,
 * which gives one test its two sides to compare and another its reference output. The spill tests
 * replace the write call or the folder that LinesOutput names, and the last test uses a sink that
 * asks to stop at a chosen call. The write replacements share the counter g_spill_writes, which
 * has to be zeroed before each case. Three of the tests run once with the layout pipeline and once
 * without.
 */
#include "warc/warc_convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "warc/warc_test_support.h"

namespace txtsieve::warc {
namespace {

using testing::html_response;

// The lines of `file`, and, from the record converter, the text and links of
// its records, made into lines by hand: the two must agree.
struct Both {
    std::string lines, by_hand;
};

// Only the lines side is fed in pieces; the record side gets the file in one call, so equal
// results also show that the cuts do not matter. With piece 100000, a file of 250000 bytes goes in
// as 100000, 100000 and 50000. A piece of 0 would loop forever on a file that is not empty.
Both convert_both(const std::string& file, const Conversion& options, std::size_t piece) {
    Both b;
    LinesOutput out;
    out.user = &b.lines;
    out.write = [](void* u, const char* d, std::size_t n) {
        static_cast<std::string*>(u)->append(d, n);
        return 0;
    };
    LinesConverter lines(options, out);
    for (std::size_t at = 0; at < file.size(); at += piece) EXPECT_EQ(lines.feed(std::string_view(file).substr(at, piece)), LinesStatus::ok);
    EXPECT_EQ(lines.finish(), LinesStatus::ok);

    // Gathers a record's text and links and writes the whole line in end, because
    // begin_json_record needs the encoding that end is given and the links follow the text.
    struct Hand final : RecordSink {
        std::string* out;
        std::string text_made, links_made;
        explicit Hand(std::string* o) : out(o) {}
        int begin(const Record&) override {
            // Without this, a record's line would also carry the text and links of the records
            // before it.
            text_made.clear(), links_made.clear();
            return 0;
        }
        int text(std::string_view bytes, std::string_view) override {
            text_made.append(bytes);
            return 0;
        }
        int links(std::string_view bytes) override {
            links_made.append(bytes);
            return 0;
        }
        int end(const Record& r, std::string_view encoding, bool) override {
            begin_json_record(*out, {r.target_uri, r.date, r.record_id, r.status, encoding});
            JsonString json;
            append_json_piece(json, *out, text_made);
            end_json_record(json, *out, links_made);
            return 0;
        }
    } hand(&b.by_hand);
    RecordConverter records(options, hand);
    EXPECT_EQ(records.feed(file), RecordStatus::ok);
    EXPECT_EQ(records.finish(), RecordStatus::ok);
    return b;
}

// A page of more links than are held in memory: the spilled links come back
// whole and in order, after a text that went out in many pieces.
TEST(LinesConverter, LinksPastWhatIsHeldComeBackInOrder) {
    std::string page;
    // Each turn adds a numbered text and a numbered link, so a lost, repeated or misplaced link
    // changes the output.
    for (int i = 0; page.size() < 3 * kHeldLinks; ++i) page += "<p>t" + std::to_string(i) + " <a href=\"/l" + std::to_string(i) + "\">x</a>\n";
    // The tiny second record would show links left over from the large first one, and the third
    // has at least kHeldLinks bytes of page again. Its cut may fall inside a tag, which does not
    // matter, as both sides convert the same bytes.
    const std::string file = html_response("http://a/", page) + html_response("http://b/", "<a href=q>q</a>", 2) +
                             html_response("http://c/", page.substr(0, page.size() / 3), 3);
    for (const bool layout : {false, true}) {
        SCOPED_TRACE(layout ? "layout" : "old rules");
        Conversion options;
        options.decode = true;
        if (layout) options.pipeline = Pipeline::layout;
        const Both b = convert_both(file, options, 100000);
        // Keeps two outputs that are equally empty or short from passing as agreement.
        ASSERT_GT(b.lines.size(), 3 * kHeldLinks);
        EXPECT_EQ(b.lines, b.by_hand);
    }
}


// Stand-ins for the spill file's write(2), each a way a temporary folder
// fails: the folder fills and frees up again (short writes), fills for good
// (ENOSPC), or a write says it took bytes it did not keep.
int g_spill_writes = 0;
// If the caller offers the rest each time, 9000 bytes go as 3000, then 2000 of 6000, then the last
// 4000 whole, since sizes up to 4096 are not cut.
ssize_t short_writes(int fd, const void* data, std::size_t size) {
    ++g_spill_writes;
    return ::write(fd, data, size > 4096 ? size / 3 : size);
}
// The first call after the counter is zeroed keeps half and says so truthfully; later ones fail,
// so the caller is already partway through its data when the error comes.
ssize_t full_after_first(int fd, const void* data, std::size_t size) {
    if (g_spill_writes++ == 0) return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
}
// Sets no errno, though its case expects ENOSPC. A caller that simply tried again would never end.
ssize_t gives_nothing(int, const void*, std::size_t) {
    ++g_spill_writes;
    return 0;
}
// Offered 1000 bytes, it keeps 500 and returns 1000, so the return value alone cannot show the
// loss. A real write error is passed on.
ssize_t loses_half(int fd, const void* data, std::size_t size) {
    ++g_spill_writes;
    const ssize_t n = ::write(fd, data, size / 2);
    return n < 0 ? n : static_cast<ssize_t>(size);
}

// A run may end ok only with the same lines as an undisturbed one; otherwise it must stop with the
// expected error.
TEST(LinesConverter, EveryByteOfTheSpillIsWrittenAndReadBackOrTheFileFails) {
    std::string page;
    for (int i = 0; page.size() < 3 * kHeldLinks; ++i) page += "<a href=\"/l" + std::to_string(i) + "\">x</a>\n";
    const std::string file = html_response("http://a/", page) + html_response("http://b/", "<a href=q>q</a>", 2);
    struct Case {
        const char* name;
        ssize_t (*write)(int, const void*, std::size_t);
        int error;  // 0: every link comes back
    };
    const Case cases[] = {
        {"short writes", short_writes, 0},
        {"the folder fills", full_after_first, ENOSPC},
        {"a write that gives nothing", gives_nothing, ENOSPC},
        {"a write that loses bytes", loses_half, EIO},
    };
    const std::string folder = ::testing::TempDir();  // the output holds a view of it
    for (const bool layout : {false, true}) {
        Conversion options;
        options.decode = true;
        if (layout) options.pipeline = Pipeline::layout;
        // The reference is made with the spill settings LinesOutput starts with, once per
        // pipeline.
        const Both whole = convert_both(file, options, 100000);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (layout ? ", layout" : ", old rules"));
            // full_after_first tells its first call by this counter, and the check for writes
            // below must count this case alone.
            g_spill_writes = 0;
            std::string lines;
            LinesOutput out;
            out.user = &lines;
            out.write = [](void* u, const char* d, std::size_t n) {
                static_cast<std::string*>(u)->append(d, n);
                return 0;
            };
            out.spill_folder = folder;
            out.spill_write = c.write;
            LinesConverter converter(options, out);
            const LinesStatus fed = converter.feed(file);
            // The failure may come from either call; finish is left out after a failed feed so
            // that the first status is the one checked.
            const LinesStatus got = fed == LinesStatus::ok ? converter.finish() : fed;
            // Had the links stayed in memory, the replaced write would have had no part in the
            // result.
            EXPECT_GT(g_spill_writes, 0);
            if (c.error == 0) {
                EXPECT_EQ(got, LinesStatus::ok);
                EXPECT_EQ(converter.failure().what, RecordFailure::none);
                EXPECT_EQ(lines, whole.lines);
            } else {
                EXPECT_EQ(got, LinesStatus::stopped);
                EXPECT_EQ(converter.failure().what, RecordFailure::sink);
                EXPECT_EQ(converter.failure().error, c.error);
                // The second record never came: the file stopped at the first.
                EXPECT_EQ(lines.find("http://b/"), std::string::npos);
            }
        }
    }
}

// A folder that cannot take a file fails the record too, with its reason.
TEST(LinesConverter, ASpillFolderThatCannotBeUsedFailsTheFile) {
    std::string page;
    for (int i = 0; page.size() < 2 * kHeldLinks; ++i) page += "<a href=\"/l" + std::to_string(i) + "\">x</a>\n";
    LinesOutput out;
    out.write = [](void*, const char*, std::size_t) { return 0; };
    out.spill_folder = "/nonexistent-folder-of-txtsieve";
    LinesConverter converter(Conversion{}, out);
    // The failure has to show in feed itself; finish is not called here.
    EXPECT_EQ(converter.feed(html_response("http://a/", page)), LinesStatus::stopped);
    EXPECT_EQ(converter.failure().what, RecordFailure::sink);
    EXPECT_EQ(converter.failure().error, ENOENT);
}


// A sink that stops the file stops it where it said so, and the failure
// tells a sink's own error apart from a plain stop; nothing reaches the sink
// after it.
TEST(RecordConverter, ASinkThatStopsStopsTheFile) {
    struct Stopping final : RecordSink {
        // No method passes none to said, so that value lets the file run to its end.
        enum Where { none, at_begin, at_text, at_end } where;
        int own_error;
        int calls_after = 0;  // calls that came after the stop
        bool stopped = false;
        Stopping(Where w, int e) : where(w), own_error(e) {}
        // Counts before it marks the stop, so the stopping call is not counted itself. With
        // at_text, begin returns 0 and the first text returns 1; a further text or end would make
        // calls_after 1.
        int said(Where here) {
            if (stopped) ++calls_after;
            stopped = stopped || here == where;
            return here == where ? 1 : 0;
        }
        int begin(const Record&) override { return said(at_begin); }
        int text(std::string_view, std::string_view) override { return said(at_text); }
        int links(std::string_view) override {
            // Adds 1 once stopped is true; links is never the place of the stop.
            calls_after += stopped;
            return 0;
        }
        int end(const Record&, std::string_view, bool) override { return said(at_end); }
        int error() const override { return stopped ? own_error : 0; }
    };
    // The second record gives a converter that ignored a stop at the first record's end something
    // more to deliver.
    const std::string file = html_response("http://a/", "<p>one <a href=x>x</a>") + html_response("http://b/", "<p>two", 2);
    struct Case {
        const char* what;
        Stopping::Where where;
        int error;
        RecordStatus want;
        RecordFailure::What failure;
    };
    const Case cases[] = {
        {"no stop", Stopping::none, 0, RecordStatus::ok, RecordFailure::none},
        {"at begin", Stopping::at_begin, 0, RecordStatus::stopped, RecordFailure::stopped},
        {"at text", Stopping::at_text, 0, RecordStatus::stopped, RecordFailure::stopped},
        {"at end, with its own error", Stopping::at_end, ENOSPC, RecordStatus::stopped, RecordFailure::sink},
    };
    for (const bool layout : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (layout ? ", layout" : ", old rules"));
            Conversion conversion;
            conversion.decode = true;
            if (layout) conversion.pipeline = Pipeline::layout;
            Stopping sink(c.where, c.error);
            RecordConverter records(conversion, sink);
            RecordStatus got = records.feed(file);
            if (got == RecordStatus::ok) got = records.finish();
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(records.failure().what, c.failure);
            EXPECT_EQ(records.failure().error, c.failure == RecordFailure::sink ? c.error : 0);
            EXPECT_EQ(sink.calls_after, 0);
            if (c.want != RecordStatus::ok) {
                EXPECT_EQ(records.feed(file), c.want) << "the status stays";
            }
        }
    }
}

}  // namespace
}  // namespace txtsieve::warc
