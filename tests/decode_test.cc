// The library with TXTSIEVE_DECODE: pages in their own encodings come out
// as the same pages written in UTF-8 would, always valid UTF-8, whatever
// the writes' split; the caller's encoding, the stream's encoding and the
// sniffer as the C and C++ interfaces give them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoding/utf8_scan.h"
#include "random_page.h"
#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

struct Result {
    std::string text, links;
    bool operator==(const Result&) const = default;
};

Result converted(std::string_view page, unsigned flags, const char* label = nullptr) {
    txtsieve_output out;
    const int r = label ? txtsieve_convert_from(page.data(), page.size(), label, flags, &out)
                        : txtsieve_convert(page.data(), page.size(), 437, flags, &out);
    EXPECT_EQ(r, 0);
    if (r != 0) return {};
    Result result{std::string(out.text, out.text_size), std::string(out.links, out.links_size)};
    txtsieve_output_free(&out);
    return result;
}

bool valid_utf8(std::string_view s) {
    return valid_utf8_prefix(reinterpret_cast<const unsigned char*>(s.data()), s.size()) == s.size();
}

std::string iconv_convert(const char* from, const char* to, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size(), ol = out.size();
    char* op = out.data();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.resize(static_cast<std::size_t>(op - out.data()));
    return out;
}

int gather(void* user, const char* data, size_t size) {
    static_cast<std::string*>(user)->append(data, size);
    return 0;
}

// One page through a stream in writes of the sizes `cuts` gives, cycling.
std::string streamed(txtsieve_stream* s, std::string_view page, const std::vector<std::size_t>& sizes, std::string& text) {
    text.clear();
    for (std::size_t at = 0, i = 0; at < page.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], page.size() - at);
        EXPECT_EQ(txtsieve_stream_write(s, page.data() + at, n), 0);
        at += n;
    }
    EXPECT_EQ(txtsieve_stream_finish(s), 0);
    return text;
}

// A page of Korean and Latin text with links and entities, in UTF-8, with
// `declaration` in its head.
std::string page_with(std::string_view declaration) {
    std::string page = "<html><head>" + std::string(declaration) + "<title>\xEB\xAC\xB8\xEC\x84\x9C</title></head>\n<body>\n";
    for (int i = 0; i < 40; ++i)
        page += "<p>\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 " + std::to_string(i) +
                " &amp; &eacute; <a href=\"x.htm\">\xEA\xB0\x80\xEB\x82\x98</a></p>\n";
    return page + "</body></html>\n";
}

TEST(Decode, DeclaredPagesReadAsTheirUtf8Forms) {
    const struct {
        const char* label;
        const char* iconv_name;
        std::string utf8;
    } cases[] = {
        {"euc-kr", "CP949", page_with("")},
        {"iso-8859-1", "CP1252", "<p>caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC &eacute; &#x20AC;</p>\n"},
        {"shift_jis", "CP932", "<p>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E</p>"},
        {"koi8-r", "KOI8-R", "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string body = iconv_convert("UTF-8", c.iconv_name, c.utf8);
        const Result plain = converted(c.utf8, TXTSIEVE_UTF8);
        const std::string meta = std::string("<meta charset=\"") + c.label + "\">";
        const std::string http_equiv =
            std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") + c.label + "\">";
        // The declaration itself is a tag, so it leaves no text.
        EXPECT_EQ(converted(meta + body, TXTSIEVE_DECODE), plain);
        EXPECT_EQ(converted(http_equiv + body, TXTSIEVE_DECODE | TXTSIEVE_LF), converted(c.utf8, TXTSIEVE_UTF8 | TXTSIEVE_LF));
        EXPECT_EQ(converted(body, TXTSIEVE_DECODE, c.label), plain);
        // Without TXTSIEVE_DECODE the page's own bytes pass as before.
        EXPECT_EQ(converted(meta + body, TXTSIEVE_UTF8), converted(body, TXTSIEVE_UTF8));
    }
}

TEST(Decode, OrderOfTheEncodingsFound) {
    const std::string latin = "<p>caf\xE9</p>";
    const std::string euc_kr = "<p>\xC7\xD1\xB1\xB9</p>";  // 한국
    const std::string cafe = converted("<p>caf\xC3\xA9</p>", TXTSIEVE_UTF8).text;
    // A mark beats the caller, the caller beats a <meta>.
    EXPECT_EQ(converted("\xEF\xBB\xBF<p>caf\xC3\xA9</p>", TXTSIEVE_DECODE, "euc-kr").text, cafe);
    EXPECT_EQ(converted("<meta charset=euc-kr>" + latin, TXTSIEVE_DECODE, "latin1").text, cafe);
    EXPECT_EQ(converted("<meta charset=euc-kr>" + euc_kr, TXTSIEVE_DECODE).text,
              converted("<p>\xED\x95\x9C\xEA\xB5\xAD</p>", TXTSIEVE_UTF8).text);
    // No declaration: UTF-8 when valid, else windows-1252.
    EXPECT_EQ(converted("<p>caf\xC3\xA9</p>", TXTSIEVE_DECODE).text, cafe);
    EXPECT_EQ(converted(latin, TXTSIEVE_DECODE).text, cafe);
    EXPECT_EQ(converted(euc_kr, TXTSIEVE_DECODE).text, converted("<p>\xC3\x87\xC3\x91\xC2\xB1\xC2\xB9</p>", TXTSIEVE_UTF8).text);
    // UTF-16 with its mark, or named.
    const std::string emoji = "<p>caf\xC3\xA9 \xF0\x9F\x98\x80</p>";
    const std::string utf16 = iconv_convert("UTF-8", "UTF-16LE", emoji);
    EXPECT_EQ(converted("\xFF\xFE" + utf16, TXTSIEVE_DECODE).text, converted(emoji, TXTSIEVE_UTF8).text);
    EXPECT_EQ(converted(utf16, TXTSIEVE_DECODE, "utf-16le").text, converted(emoji, TXTSIEVE_UTF8).text);
    // An unknown label from the caller is refused; in a page it is passed over.
    txtsieve_output out;
    errno = 0;
    EXPECT_EQ(txtsieve_convert_from(latin.data(), latin.size(), "latin-9", 0, &out), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(out.text, nullptr);
    EXPECT_EQ(converted("<meta charset=latin-9>" + latin, TXTSIEVE_DECODE).text, cafe);
}

TEST(Decode, OutputIsValidUtf8WhateverTheBytes) {
    std::mt19937 rng(18);
    for (int i = 0; i < 150; ++i) {
        std::string page = random_page(rng);
        const char* labels[] = {nullptr, "utf-8", "euc-kr", "gb18030", "big5", "shift_jis", "iso-2022-jp", "utf-16be"};
        const char* label = labels[i % std::size(labels)];
        SCOPED_TRACE(std::to_string(i) + " " + (label ? label : "sniffed"));
        const Result r = converted(page, TXTSIEVE_DECODE, label);
        EXPECT_TRUE(valid_utf8(r.text));
        EXPECT_TRUE(valid_utf8(r.links));
    }
}

TEST(Decode, EverySplitGivesTheWholePagesBytes) {
    // A declaration found early, one after a long comment, one past the
    // window (UTF-8 from the check of a blank top), a UTF-8 page whose top is
    // valid but whose characters fall across writes, and UTF-16 with a mark.
    const std::string korean = iconv_convert("UTF-8", "CP949", page_with(""));
    const std::vector<std::string> pages = {
        "<meta charset=euc-kr>" + korean,
        "<!--" + std::string(3000, '-') + "--><meta charset=euc-kr>" + korean,
        std::string(70000, ' ') + "<meta charset=euc-kr>" + korean,
        page_with("") + std::string(70000, 'x') + page_with(""),
        "\xFE\xFF" + iconv_convert("UTF-8", "UTF-16BE", page_with("")),
    };
    std::string text;
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_DECODE, gather, nullptr, &text);
    ASSERT_NE(s, nullptr);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string whole = converted(pages[k], TXTSIEVE_DECODE).text;
        EXPECT_TRUE(valid_utf8(whole));
        for (const std::vector<std::size_t>& sizes :
             std::vector<std::vector<std::size_t>>{{1}, {2, 3}, {1000}, {1023, 1}, {65535, 7}, {70001}, {1 << 20}}) {
            SCOPED_TRACE(sizes.front());
            EXPECT_EQ(streamed(s, pages[k], sizes, text), whole);
        }
    }
    EXPECT_STREQ(txtsieve_stream_encoding(s), "UTF-16BE");
    txtsieve_stream_free(s);
}

TEST(Decode, TheStreamsEncodingPageByPage) {
    std::string text;
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_DECODE | TXTSIEVE_LF, gather, nullptr, &text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(txtsieve_stream_encoding(s), nullptr);
    // Known once the top is read: here at the finish, as the page is short.
    ASSERT_EQ(txtsieve_stream_write(s, "<meta charset=big5>", 19), 0);
    EXPECT_EQ(txtsieve_stream_encoding(s), nullptr);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_STREQ(txtsieve_stream_encoding(s), "Big5");
    // Set midway, the caller's encoding holds from the next page on.
    ASSERT_EQ(txtsieve_stream_write(s, "caf\xE9", 4), 0);
    EXPECT_STREQ(txtsieve_stream_set_encoding(s, " ISO-8859-7 "), "ISO-8859-7");
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_STREQ(txtsieve_stream_encoding(s), "windows-1252");
    EXPECT_EQ(text, "caf\xC3\xA9\n\n");
    EXPECT_EQ(streamed(s, "caf\xE9", {4}, text), "caf\xCE\xB9\n\n");  // iota
    EXPECT_STREQ(txtsieve_stream_encoding(s), "ISO-8859-7");
    // An unknown label leaves the setting; NULL goes back to finding it.
    errno = 0;
    EXPECT_EQ(txtsieve_stream_set_encoding(s, "iso-8859-99"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(streamed(s, "caf\xE9", {4}, text), "caf\xCE\xB9\n\n");
    EXPECT_EQ(txtsieve_stream_set_encoding(s, nullptr), nullptr);
    EXPECT_EQ(streamed(s, "caf\xE9", {4}, text), "caf\xC3\xA9\n\n");
    // A stream that does not decode tells no encoding.
    txtsieve_stream* plain = txtsieve_stream_new(437, TXTSIEVE_UTF8, gather, nullptr, &text);
    EXPECT_EQ(streamed(plain, "caf\xE9", {4}, text), "caf\xE9\r\n\r\n");
    EXPECT_EQ(txtsieve_stream_encoding(plain), nullptr);
    txtsieve_stream_free(plain);
    txtsieve_stream_free(s);
    EXPECT_EQ(txtsieve_stream_set_encoding(nullptr, "utf-8"), nullptr);
    EXPECT_EQ(txtsieve_stream_encoding(nullptr), nullptr);
}

TEST(Decode, Sniff) {
    EXPECT_STREQ(txtsieve_sniff("", 0), "UTF-8");
    EXPECT_STREQ(txtsieve_sniff(nullptr, 0), "UTF-8");
    EXPECT_STREQ(txtsieve_sniff("caf\xE9", 4), "windows-1252");
    EXPECT_STREQ(txtsieve_sniff("<meta charset=ks_c_5601-1987>", 29), "EUC-KR");
    EXPECT_STREQ(txtsieve_sniff("\xFF\xFEx", 3), "UTF-16LE");
    errno = 0;
    EXPECT_EQ(txtsieve_sniff(nullptr, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Decode, TheCxxInterface) {
    Options o;
    o.decode = true;
    o.lf = true;
    EXPECT_EQ(convert("<meta charset=koi8-r><p>\xF0\xD2\xC9</p>", o).text, "\xD0\x9F\xD1\x80\xD0\xB8\n\n");
    EXPECT_EQ(convert_from("<p>\xF0\xD2\xC9</p>", "koi8-r", o).text, "\xD0\x9F\xD1\x80\xD0\xB8\n\n");
    EXPECT_THROW(convert_from("x", "koi9", o), std::invalid_argument);
    EXPECT_EQ(sniff("<meta charset=koi8-r>"), "KOI8-R");
    std::string text;
    Stream s([&](std::string_view piece) { text += piece; }, {}, o);
    EXPECT_EQ(s.encoding(), "");
    EXPECT_EQ(s.set_encoding("cp1251"), "windows-1251");
    EXPECT_THROW(s.set_encoding("cp1251x"), std::invalid_argument);
    s.write("\xCF\xF0\xE8");
    s.finish();
    EXPECT_EQ(text, "\xD0\x9F\xD1\x80\xD0\xB8\n\n");
    EXPECT_EQ(s.encoding(), "windows-1251");
    EXPECT_EQ(s.set_encoding(nullptr), "");
}

}  // namespace
}  // namespace txtsieve::testing
