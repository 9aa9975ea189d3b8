/*
 * Checks head parsing, HTML sniffing and chunk decoding against literal inputs. Parsing and
 * sniffing take a whole view, so they run on good and bad samples; the dechunker carries state
 * between calls, so one body is cut in two at each possible byte and must give the same data. A
 * helper gathers the sink's output in a string and folds the calls' results into one flag.
 */
#include "warc/http_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve::warc {
namespace {

TEST(HttpPayload, Heads) {
    HttpHead h;
    // The folded line makes the transfer coding "gzip, chunked", which sets both flags. Single
    // quotes are no quoting here, so they stay in the charset.
    ASSERT_TRUE(parse_http_head("HTTP/1.1 301 Moved\r\nContent-Type: text/html;charset='x'\r\n"
                                "Transfer-Encoding: gzip,\r\n chunked\r\nbroken line\r\nContent-Encoding: identity, br\r\n\r\n",
                                h));
    EXPECT_EQ(h.status, 301);
    EXPECT_EQ(h.media_type, "text/html");
    EXPECT_EQ(h.charset, "'x'");
    EXPECT_TRUE(h.chunked);
    EXPECT_TRUE(h.other_transfer);
    EXPECT_EQ(h.coding, Coding::brotli);
    // `h` still holds the first head, so the empty media type shows that parsing clears old
    // fields.
    ASSERT_TRUE(parse_http_head("HTTP/2 200\n\n", h));
    EXPECT_EQ(h.status, 200);
    EXPECT_TRUE(h.media_type.empty());
    for (const char* bad : {"", "HTTP/1.1\r\n\r\n", "HTTP/ 200\r\n\r\n", "http/1.0 2000\r\n\r\n", "ICY 200 OK\r\n\r\n",
                            "HTTP/1.1 2x0 OK\r\n\r\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_http_head(bad, h));
    }
}

TEST(HttpPayload, Sniffing) {
    // The last case is 1438 spaces and 6 bytes of tag, 1444 in all, just inside the 1445 looked
    // at.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<!DOCTYPE html>", true}, {"<!doctype html ", true}, {"<!DOCTYPE htm>", false}, {"\x0c\t\r\n <HTML>", true},
        {"<head ", true}, {"<script>", true}, {"<iframe>", true}, {"<h1>", true}, {"<h2>", false},
        {"<div>", true}, {"<font>", true}, {"<table>", true}, {"<a href=x>", true}, {"<abbr>", false},
        {"<style>", true}, {"<title>", true}, {"<b>", true}, {"<body>", true}, {"<br>", true}, {"<p>", true},
        {"<pre>", false}, {"<!-- c -->", true}, {"<!---->", false}, {"<?xml version", false}, {"\xef\xbb\xbf<html>", false},
        {"\v<html>", false}, {"<html", false}, {"", false}, {"text <html>", false},
        {std::string(kSniffBytes, ' ') + "<html>", false}, {std::string(kSniffBytes - 7, ' ') + "<html>", true},
    };
    for (const auto& [bytes, html] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(sniffs_as_html(bytes), html);
    }
    EXPECT_TRUE(is_html_type("Text/HTML"));
    EXPECT_TRUE(is_html_type("application/xhtml+xml"));
    EXPECT_FALSE(is_html_type("text/htmlx"));
}

std::string dechunk_pieces(const std::vector<std::string_view>& pieces, bool* ok) {
    std::string out;
    const Sink sink{&out, [](void* u, std::string_view s) { *static_cast<std::string*>(u) += s; }};
    Dechunker d;
    *ok = true;
    // `dechunk` stands left of `&&` so that later pieces are still fed after a failure.
    for (std::string_view p : pieces) *ok = dechunk(d, p, sink) && *ok;
    return out;
}

TEST(HttpPayload, ChunkedEverySplit) {
    const std::string body = "5;a=\"b\"\r\nhello\r\n1A\r\n" + std::string(26, 'z') + "\r\n0\r\nT: 1\r\n\r\nafter";
    for (std::size_t at = 0; at <= body.size(); ++at) {
        bool ok = false;
        const std::string got =
            dechunk_pieces({std::string_view(body).substr(0, at), std::string_view(body).substr(at)}, &ok);
        ASSERT_TRUE(ok) << at;
        ASSERT_EQ(got, "hello" + std::string(26, 'z')) << at;
    }
    bool ok = true;
    // Sixteen hex digits, one more than 60 bits can hold.
    dechunk_pieces({"1234567890abcdef\r\n"}, &ok);
    EXPECT_FALSE(ok) << "a size past 60 bits";
    dechunk_pieces({"\r\n"}, &ok);
    EXPECT_FALSE(ok) << "no size at all";
    dechunk_pieces({"2\r\nab"}, &ok);
    EXPECT_TRUE(ok) << "a body that stops early is what it is";
}

}  // namespace
}  // namespace txtsieve::warc
