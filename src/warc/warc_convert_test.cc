#include "warc/warc_convert.h"

#include <gtest/gtest.h>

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

Both convert_both(const std::string& file, const ConverterOptions& options, std::size_t piece) {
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
        ConverterOptions options;
        options.decode = true;
        if (layout) options.pipeline = Pipeline::layout;
        const Both b = convert_both(file, options, 100000);
        ASSERT_GT(b.lines.size(), 3 * kHeldLinks);
        EXPECT_EQ(b.lines, b.by_hand);
    }
}

}  // namespace
}  // namespace txtsieve::warc
