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

    struct Hand {
        std::string* out;
        RecordConverter* records = nullptr;
        std::string text, links;
    } hand{&b.by_hand, nullptr, {}, {}};
    RecordHandler h;
    h.user = &hand;
    h.begin = [](void* u, const Record&) {
        auto* x = static_cast<Hand*>(u);
        x->text.clear(), x->links.clear();
        return 0;
    };
    h.text = [](void* u, const char* d, std::size_t n) {
        static_cast<Hand*>(u)->text.append(d, n);
        return 0;
    };
    h.links = [](void* u, const char* d, std::size_t n) {
        static_cast<Hand*>(u)->links.append(d, n);
        return 0;
    };
    h.end = [](void* u, const Record& r) {
        auto* x = static_cast<Hand*>(u);
        begin_json_record(*x->out, {r.target_uri, r.date, r.record_id, r.status, x->records->encoding()});
        JsonString text;
        append_json_piece(text, *x->out, x->text);
        end_json_record(text, *x->out, x->links);
        return 0;
    };
    RecordConverter records(options, h);
    hand.records = &records;
    EXPECT_EQ(records.feed(file), RecordStatus::ok);
    EXPECT_EQ(records.finish(), RecordStatus::ok);
    return b;
}

// A page of more links than are held in memory: the spilled links come back
// whole and in order, after a text that went out in many pieces.
TEST(LinesConverter, LinksPastWhatIsHeldComeBackInOrder) {
    std::string page;
    for (int i = 0; page.size() < 3 * kHeldLinks; ++i) page += "<p>t" + std::to_string(i) + " <a href=\"/l" + std::to_string(i) + "\">x</a>\n";
    const std::string file = html_response("http://a/", page) + html_response("http://b/", "<a href=q>q</a>", 2) +
                             html_response("http://c/", page.substr(0, page.size() / 3), 3);
    for (const bool layout : {false, true}) {
        SCOPED_TRACE(layout ? "layout" : "old rules");
        Conversion options;
        options.decode = true;
        if (layout) options.pipeline = Pipeline::layout;
        const Both b = convert_both(file, options, 100000);
        ASSERT_GT(b.lines.size(), 3 * kHeldLinks);
        EXPECT_EQ(b.lines, b.by_hand);
    }
}


// Stand-ins for the spill file's write(2), each a way a temporary folder
// fails: the folder fills and frees up again (short writes), fills for good
// (ENOSPC), or a write says it took bytes it did not keep.
int g_spill_writes = 0;
ssize_t short_writes(int fd, const void* data, std::size_t size) {
    ++g_spill_writes;
    return ::write(fd, data, size > 4096 ? size / 3 : size);
}
ssize_t full_after_first(int fd, const void* data, std::size_t size) {
    if (g_spill_writes++ == 0) return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
}
ssize_t gives_nothing(int, const void*, std::size_t) {
    ++g_spill_writes;
    return 0;
}
ssize_t loses_half(int fd, const void* data, std::size_t size) {
    ++g_spill_writes;
    const ssize_t n = ::write(fd, data, size / 2);
    return n < 0 ? n : static_cast<ssize_t>(size);
}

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
        const Both whole = convert_both(file, options, 100000);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (layout ? ", layout" : ", old rules"));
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
            const LinesStatus got = fed == LinesStatus::ok ? converter.finish() : fed;
            EXPECT_GT(g_spill_writes, 0);
            if (c.error == 0) {
                EXPECT_EQ(got, LinesStatus::ok);
                EXPECT_EQ(converter.spill_error(), 0);
                EXPECT_EQ(lines, whole.lines);
            } else {
                EXPECT_EQ(got, LinesStatus::stopped);
                EXPECT_EQ(converter.spill_error(), c.error);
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
    EXPECT_EQ(converter.feed(html_response("http://a/", page)), LinesStatus::stopped);
    EXPECT_EQ(converter.spill_error(), ENOENT);
}

}  // namespace
}  // namespace txtsieve::warc
