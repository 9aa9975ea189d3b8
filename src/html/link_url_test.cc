#include "html/link_url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace txtsieve::html {
namespace {

// The same by the rule itself, a byte at a time.
std::string trimmed_by_rule(std::string_view value) {
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
    std::string out;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Values are scanned sixteen bytes at a time, their last bytes in the
// sixteen that end them: a tab, CR or LF at every place of every length
// must go, other controls within stay, and a view of the value itself is
// given when nothing within goes.
TEST(LinkUrl, TrimRemovesTabsAndLineEndsWhereverTheyFall) {
    const std::string alphabet = {'a', '/', ' ', '\t', '\n', '\r', '\x01', '\x0B', '\x0C', '\x0E', '\xC3', '\xFF'};
    std::mt19937 random(13);
    for (int n = 0; n < 40000; ++n) {
        std::string value(random() % 70, 'x');
        // Mostly plain bytes, so that long clean stretches and late tabs both occur.
        for (char& c : value) c = random() % 4 == 0 ? alphabet[random() % alphabet.size()] : 'x';
        std::string scratch;
        const std::string_view got = trim_url(value, scratch);
        ASSERT_EQ(got, trimmed_by_rule(value)) << '"' << value << '"';
        ASSERT_EQ(trim_url(value), got);
        if (value.find_first_of("\t\n\r") == std::string::npos) {
            const bool within = got.data() >= value.data() && got.data() + got.size() <= value.data() + value.size();
            EXPECT_TRUE(within) << "copied without need: \"" << value << '"';
        }
    }
    // Most values hold no byte to remove and are taken whole after one look
    // at their words: one control or space at every place of every length,
    // the ends included, and the bytes just above and below them.
    for (std::size_t length = 1; length <= 70; ++length)
        for (std::size_t at = 0; at < length; ++at)
            for (char c : {' ', '\x01', '\t', '\x00', '!', '\x7F', '\xA0'}) {
                std::string value(length, 'u');
                value[at] = c;
                std::string scratch;
                ASSERT_EQ(trim_url(value, scratch), trimmed_by_rule(value)) << length << ' ' << at << ' ' << int(c);
            }
    // A line end or tab within, at every place of every length: the fault a
    // check of only the first and last eight bytes let through.
    for (std::size_t length = 1; length <= 70; ++length)
        for (std::size_t at = 1; at + 1 < length; ++at)
            for (char c : {'\t', '\n', '\r'}) {
                std::string value(length, 'u');
                value[at] = c;
                std::string scratch;
                ASSERT_EQ(trim_url(value, scratch), std::string(length - 1, 'u')) << length << ' ' << at;
            }
}

// trim_url's scans, this build's, the plain ones and the SSE2 ones: a byte
// at every place of every length up to 70, alone and with a line feed two
// bytes after it, and the bytes just above and below those sought.
TEST(LinkUrl, TheScansOfAValueFindWhatTheyLookForAnywhere) {
    for (std::size_t length = 0; length <= 70; ++length)
        for (std::size_t at = 0; at <= length; ++at)
            for (const char c : {'\n', '\t', '\r', ' ', '\x00', '\x01', '\x1F', '!', '\x0B', '\x7F', '\x80', '\xFF'})
                for (const bool second : {false, true}) {
                    // Exactly the value's bytes on the heap, so that a read past them is caught.
                    std::vector<char> bytes(length, 'u');
                    if (at < length) bytes[at] = c;
                    const bool later = second && at + 2 < length;
                    if (later) bytes[at + 2] = '\n';
                    const std::string_view value(bytes.data(), bytes.size());
                    const bool sought = at < length && (c == '\t' || c == '\n' || c == '\r');
                    const std::size_t first = sought ? at : later ? at + 2 : length;
                    const bool low = (at < length && static_cast<unsigned char>(c) <= 0x20) || later;
                    SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at) + " " + std::to_string(int(c)));
                    ASSERT_EQ(plain_find_tab_or_line_end(value), first);
                    ASSERT_EQ(plain_has_c0_or_space(value), low);
#if TXTSIEVE_HAVE_SSE2
                    ASSERT_EQ(sse2_find_tab_or_line_end(value), first);
                    ASSERT_EQ(sse2_has_c0_or_space(value), low);
#endif
                    std::string scratch;
                    ASSERT_EQ(trim_url(value, scratch), trimmed_by_rule(value));
                }
}

// The examples of RFC 3986 (5.4), resolved one after another against one
// base parsed once, into one string that still holds the link before: each
// result is the reference's alone.
TEST(LinkUrl, ABaseParsedOnceResolvesEveryKindOfReference) {
    struct Case {
        std::string_view reference, resolved;
    };
    constexpr Case kCases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    UrlBase base;
    ASSERT_TRUE(set_url_base(base, "http://a/b/c/d;p?q"));
    EXPECT_EQ(url_base_text(base), "http://a/b/c/d;p?q");
    std::string out = "what the link before left";
    for (const Case& c : kCases) {
        ASSERT_TRUE(resolve_url(base, c.reference, out)) << c.reference;
        EXPECT_EQ(out, c.resolved) << c.reference;
    }
    // A reference that does not parse leaves the string as it was.
    out = "kept";
    EXPECT_FALSE(resolve_url(base, "http://[::1", out));
    EXPECT_EQ(out, "kept");
    // The same base again, for the one-shot form.
    ASSERT_TRUE(resolve_url("http://a/b/c/d;p?q", "../g", out));
    EXPECT_EQ(out, "http://a/b/g");
}

// The scan of a reference's plain bytes: every byte value at every place of
// every length up to 40, after plain bytes, from each of the first starts.
TEST(LinkUrl, TheReferenceScanStopsWhereThePlainOneDoes) {
    for (int c = 0; c < 256; ++c)
        for (std::size_t length = 1; length <= 40; ++length)
            for (std::size_t at = 0; at < length; ++at) {
                std::vector<char> bytes(length, 'a');  // exactly these on the heap
                bytes[at] = static_cast<char>(c);
                const std::string_view r(bytes.data(), bytes.size());
                const std::size_t plain = plain_skip_uri_bytes(r, 0);
                const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                const bool stops = !alnum && std::string_view("-._~!$&'()*+,;=@").find(static_cast<char>(c)) == std::string_view::npos;
                ASSERT_EQ(plain, stops ? at : length) << c << " " << length << " " << at;
#if TXTSIEVE_HAVE_SSE2
                for (std::size_t from = 0; from <= at; from += 5) ASSERT_EQ(sse2_skip_uri_bytes(r, from), plain_skip_uri_bytes(r, from)) << c;
#endif
            }
}

// Our own resolution against the general parser's: every reference of a
// table against every base, and in pieces of each, so that the cuts between
// scheme, authority, path, query and fragment fall everywhere. Where ours
// takes a reference it must give the parser's bytes; the usual forms it
// must take.
TEST(LinkUrl, OurResolutionGivesTheParsersBytes) {
    const std::vector<std::string> bases = {
        "http://a/b/c/d;p?q", "https://docs.example/", "http://a", "http://a?q#f", "HTTP://A.b:8080/x/y/",
        "http://a/b/c/./d", "http://u@a/b", "mailto:x@y", "http://a/%7Ex/y#z", "https://a/b//c",
    };
    const std::vector<std::string> usual = {
        "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g?y#s", ";x", "g;x", ".", "..", "../g", "../..",
        "../../g", "../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h",
        "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g#s/../x", "https://x.org/a/b?c#d", "http://x", "//x.org:81/p",
        "a/b%20c", "%41/b", "page.html#top", "../../x/y.html", ".././g", "./../../g", "../a/./b", "../a/../b", "../.", "?", "#", "/", "g//h", "a@b/c",
    };
    const std::vector<std::string> others = {
        "g:h", "//", "mailto:x", "a:b/c", "http://x/../y", "http://[::1]/", "http://a:/", "http://u@x/", "a b",
        "a%zz", "a#b#c", "g\\h", "\xC3\xA9", "http:g", "//[::1]/x", "1a:b", "x|y", "{x}",
    };
    std::vector<std::string> references = usual;
    references.insert(references.end(), others.begin(), others.end());
    for (const std::string& r : usual)
        for (std::size_t cut = 1; cut < r.size(); ++cut) references.push_back(r.substr(0, cut));
    std::size_t taken = 0;
    for (const std::string& b : bases) {
        UrlBase base;
        ASSERT_TRUE(set_url_base(base, b)) << b;
        for (const std::string& r : references) {
            SCOPED_TRACE(b + " + " + r);
            std::string ours = "kept", theirs = "kept";
            const bool by_us = resolve_simple(base, r, ours);
            const bool by_them = plain_resolve_url(base, r, theirs);
            if (by_us) {
                ++taken;
                ASSERT_TRUE(by_them);
                ASSERT_EQ(ours, theirs);
            } else {
                ASSERT_EQ(ours, "kept");
            }
            std::string any = "kept";
            ASSERT_EQ(resolve_url(base, r, any), by_them);
            ASSERT_EQ(any, theirs);
        }
    }
    // The usual forms against the usual bases are ours.
    for (const char* b : {"http://a/b/c/d;p?q", "https://docs.example/"}) {
        UrlBase base;
        ASSERT_TRUE(set_url_base(base, b));
        for (const std::string& r : usual) {
            std::string out;
            EXPECT_TRUE(resolve_simple(base, r, out)) << b << " + " << r;
        }
    }
    EXPECT_GT(taken, references.size() * 3);
}

// Only an absolute URL is taken as a base; a rejected one leaves none, and
// nothing resolves against it.
TEST(LinkUrl, OnlyAnAbsoluteUrlBecomesABase) {
    UrlBase base;
    for (std::string_view bad : {"", "relative/path", "/rooted", "//host/x", "http://[::1"}) {
        ASSERT_TRUE(set_url_base(base, "http://a/"));
        EXPECT_FALSE(set_url_base(base, bad)) << bad;
        EXPECT_FALSE(has_url_base(base)) << bad;
        EXPECT_EQ(url_base_text(base), "");
        std::string out = "kept";
        EXPECT_FALSE(resolve_url(base, "g", out));
        EXPECT_EQ(out, "kept");
    }
    EXPECT_TRUE(set_url_base(base, "mailto:someone@example.org"));
    clear_url_base(base);
    EXPECT_FALSE(has_url_base(base));
}

}  // namespace
}  // namespace txtsieve::html
