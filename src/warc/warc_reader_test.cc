/*
 * These tests build small WARC files in memory, plain or as gzip members, and compare what a
 * reader tells its handler with a text log of begin, damage, payload and end lines. A reading goes
 * mostly through read_whole, which gives that log and on request fills a Counts; tests that need
 * one inflate engine, their own handler or chosen splits drive the reader directly. Expected
 * offsets are computed from the sizes of the strings joined, so a changed fixture moves them
 * along. Damage is made by flipping bits, cutting strings or overwriting header text, and the
 * tests check that neighbouring records still come out whole.
 */
#include "warc/warc_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sanitized.h"
#include "warc/http_payload.h"
#include "warc/warc_test_support.h"

namespace txtsieve::warc {
namespace {

using testing::compress;
using testing::html_response;
using testing::http_response;
using testing::read_whole;
using testing::response_headers;
using testing::Transcript;
using testing::warc_record;

// 38 bytes long, which the cases below rely on: in chunks of 7 it makes five full chunks and one
// of 3. It also begins with an HTML tag, so it passes the sniffing when no type is declared.
const std::string kPage = "<html><body><p>Hello</p></body></html>";

// What inflate gives of a corrupt gzip stream before it finds the damage.
std::string inflated_before_damage(std::string_view gz) {
    // Zero-initialised because inflateInit2 reads the allocator fields, and null ones select
    // zlib's default allocator.
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper, not a zlib one.
    inflateInit2(&z, 16 + MAX_WBITS);
    // One inflate call writes at most this much, so the helper suits only pages that inflate to 64
    // KiB or less.
    std::string out(64 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The result is ignored because an error is what a corrupt stream should give. The bytes
    // written before the error are still counted in total_out, which then trims the buffer.
    inflate(&z, Z_NO_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// The chunked coding of `body` in pieces of `size` bytes, each size line with
// an extension, and a trailer field after the last chunk.
std::string chunked(std::string_view body, std::size_t size) {
    std::string out;
    // An empty body skips the loop and leaves just the last chunk and the trailer. The size must
    // not be zero, or the position would never move on.
    for (std::size_t at = 0; at < body.size(); at += size) {
        const std::string_view piece = body.substr(at, size);
        char line[32];
        // The size is written in hexadecimal, so a piece of 10 bytes gives A. The quoted semicolon
        // in the extension checks that a parser stops at the first one and takes nothing after it
        // for a size. The longest line is 16 digits, 11 characters of extension, CRLF and the NUL,
        // 30 in all, which fits the buffer.
        std::snprintf(line, sizeof line, "%zX;name=\"v;x\"\r\n", piece.size());
        out += line;
        out += piece;
        out += "\r\n";
    }
    // The last chunk has an extension too, and two trailer fields follow before the empty line
    // that ends the body. None of this may show up in the payload.
    return out + "0;last\r\nExpires: never\r\nX-Other: 1\r\n\r\n";
}

// One file and the exact log expected of it. An empty log means that the file's records are passed
// over without a begin and without damage.
struct WellFormed {
    const char* name;
    std::string file;
    std::string log;  // what the reader tells
};

// The log is compared whole, so an extra damage line or a stray payload byte fails the case just
// as a missing record does.
TEST(WarcReader, WellFormedRecords) {
    // The fields are the offset, the WARC type, the target URI, the HTTP status and the media
    // type, with the charset after the semicolon. Nothing follows the semicolon here because the
    // responses using this line declare no charset.
    const std::string head = "begin 0 response http://a/ 200 text/html;\n";
    const std::string html = "Content-Type: text/html\r\n";
    // Some expected values need working out. In the case truncated by the crawler, a chunk of 7
    // takes 14 bytes of size line, 7 of data and 2 of line end, 23 in all; the first 40 bytes thus
    // hold one chunk, the next size line and 3 data bytes, giving a payload of 10. The crawler's
    // truncation is reported at begin and end but is no damage, though the chunked coding stops
    // midway. In the last case the leading CRLF puts the record at offset 2, and a missing URI
    // leaves two blanks in a row.
    const std::vector<WellFormed> cases = {
        {"an HTML response", html_response("http://a/", kPage), head + "payload " + kPage + "\nend\n"},
        {"a charset, quoted, and another parameter",
         warc_record(response_headers("http://a/"),
                     http_response("content-type: TEXT/HTML; q=1; Charset=\"iso-8859-2\"\r\n", kPage)),
         "begin 0 response http://a/ 200 TEXT/HTML;iso-8859-2\npayload " + kPage + "\nend\n"},
        {"XHTML", warc_record(response_headers("http://a/"), http_response("Content-Type: application/xhtml+xml\r\n", kPage)),
         "begin 0 response http://a/ 200 application/xhtml+xml;\npayload " + kPage + "\nend\n"},
        {"any status",
         warc_record(response_headers("http://a/"), http_response("Content-Type: text/html\r\n", "gone", 404)),
         "begin 0 response http://a/ 404 text/html;\npayload gone\nend\n"},
        {"no type, sniffed as HTML",
         warc_record(response_headers("http://a/"), http_response("", " \r\n\t<!doctype HTML><p>x")),
         "begin 0 response http://a/ 200 ;\npayload  \r\n\t<!doctype HTML><p>x\nend\n"},
        {"no type, a comment first", warc_record(response_headers("http://a/"), http_response("", "<!-- x --><p>")),
         "begin 0 response http://a/ 200 ;\npayload <!-- x --><p>\nend\n"},
        {"no type, no HTML pattern", warc_record(response_headers("http://a/"), http_response("", "<pre>x</pre>")), ""},
        {"no type, a pattern not ended", warc_record(response_headers("http://a/"), http_response("", "<html")), ""},
        {"another type", warc_record(response_headers("http://a/"), http_response("Content-Type: text/plain\r\n", kPage)),
         ""},
        {"a request", warc_record("WARC-Type: request\r\n", "GET / HTTP/1.1\r\n\r\n"), ""},
        {"warcinfo, metadata, revisit",
         warc_record("WARC-Type: warcinfo\r\n", "software: x\r\n") + warc_record("WARC-Type: metadata\r\n", "a: b") +
             warc_record("WARC-Type: revisit\r\n", ""),
         ""},
        {"a resource of HTML",
         warc_record("WARC-Type: resource\r\nWARC-Target-URI: file:///x.htm\r\nContent-Type: text/html; charset=utf-8\r\n",
                     kPage, "WARC/1.1"),
         "begin 0 resource file:///x.htm -1 text/html;utf-8\npayload " + kPage + "\nend\n"},
        {"a resource of another type", warc_record("WARC-Type: resource\r\nContent-Type: image/png\r\n", kPage), ""},
        {"a response that is no HTTP",
         warc_record("WARC-Type: response\r\nWARC-Target-URI: dns:a\r\nContent-Type: text/dns\r\n", "a. 1 IN A 1.2.3.4"), ""},
        {"chunked, with extensions and a trailer",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n", chunked(kPage, 7))),
         head + "payload " + kPage + "\nend\n"},
        {"chunked with LF line ends and blanks before the extension",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n", "3 ;x\nabc\n2\nde\n0\n\n")),
         head + "payload abcde\nend\n"},
        {"gzip",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nContent-Encoding: gzip\r\n", compress(kPage))),
         head + "payload " + kPage + "\nend\n"},
        {"deflate in zlib's wrapper",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nContent-Encoding: deflate\r\n", compress(kPage, 15))),
         head + "payload " + kPage + "\nend\n"},
        {"raw deflate",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nContent-Encoding: deflate\r\n", compress(kPage, -15))),
         head + "payload " + kPage + "\nend\n"},
        {"chunked gzip",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nContent-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\n",
                                   chunked(compress(kPage), 5))),
         head + "payload " + kPage + "\nend\n"},
        {"gzip sniffed",
         warc_record(response_headers("http://a/"), http_response("Content-Encoding: gzip\r\n", compress(kPage))),
         "begin 0 response http://a/ 200 ;\npayload " + kPage + "\nend\n"},
        {"a coding no one can undo",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nContent-Encoding: compress\r\n", "\x1f\x9d")),
         ""},
        {"two codings at once",
         warc_record(response_headers("http://a/"),
                     http_response("Content-Type: text/html\r\nContent-Encoding: gzip, gzip\r\n", compress(compress(kPage)))),
         ""},
        {"truncated by the crawler",
         warc_record(response_headers("http://a/") + "WARC-Truncated: length\r\n",
                     http_response("Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n", chunked(kPage, 7).substr(0, 40))),
         "begin 0 response http://a/ 200 text/html; truncated length\npayload " + kPage.substr(0, 10) + "\nend truncated length\n"},
        {"truncated for a time", warc_record(response_headers("http://a/") + "WARC-Truncated: Time\r\n", http_response(html, "x")),
         "begin 0 response http://a/ 200 text/html; truncated time\npayload x\nend truncated time\n"},
        {"truncated for a reason of its own", warc_record(response_headers("http://a/") + "WARC-Truncated: ran-out\r\n", http_response(html, "x")),
         "begin 0 response http://a/ 200 text/html; truncated unspecified\npayload x\nend truncated unspecified\n"},
        {"truncated for no reason given", warc_record(response_headers("http://a/") + "WARC-Truncated:\r\n", http_response(html, "x")),
         "begin 0 response http://a/ 200 text/html; truncated unspecified\npayload x\nend truncated unspecified\n"},
        {"folded header lines",
         warc_record("WARC-Type:\r\n  response\r\nWARC-Target-URI: http://a/\r\n\t?q\r\n", http_response("Content-Type:\r\n text/html\r\n", "x")),
         "begin 0 response http://a/ ?q 200 text/html;\npayload x\nend\n"},
        {"an empty line first and LF-only line ends",
         "\r\nWARC/1.0\nWARC-Type: resource\nContent-Type: text/html\nContent-Length: 1\n\nx\n\n",
         "begin 2 resource  -1 text/html;\npayload x\nend\n"},
    };
    // The trace names the case in a failure message, since the cases share one expectation line.
    for (const WellFormed& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_whole(c.file), c.log);
    }
}

// The five records are one converted page, three that are skipped and one that is damaged. The
// skipped ones are a request, a response in the compress coding and an image; only the second also
// counts as undecodable. The damaged record counts in neither converted nor skipped.
TEST(WarcReader, CountsWhatItSkips) {
    const std::string file =
        html_response("http://a/", kPage) + warc_record("WARC-Type: request\r\n", "GET / HTTP/1.1\r\n\r\n") +
        warc_record(response_headers("http://b/"),
                    http_response("Content-Type: text/html\r\nContent-Encoding: compress\r\n", "..")) +
        warc_record(response_headers("http://c/"), http_response("Content-Type: image/gif\r\n", "GIF89a")) +
        warc_record("WARC/1.0\r\nWARC-Type response\r\n", "");
    Counts counts;
    read_whole(file, &counts);
    EXPECT_EQ(counts.converted, 1u);
    EXPECT_EQ(counts.skipped, 3u);
    EXPECT_EQ(counts.undecodable, 1u);
    EXPECT_EQ(counts.damaged, 1u);
    // In a plain file nothing is unzipped, so both byte counts equal the file's size. The bytes of
    // skipped and damaged records count as well.
    EXPECT_EQ(counts.bytes_in, file.size());
    EXPECT_EQ(counts.bytes_out, file.size());
}

#ifdef TXTSIEVE_TEST_BROTLI
TEST(WarcReader, Brotli) {
    const std::string body = testing::brotli(kPage);
    const std::string file =
        warc_record(response_headers("http://a/"), http_response("Content-Type: text/html\r\nContent-Encoding: br\r\n", body));
    EXPECT_EQ(read_whole(file), "begin 0 response http://a/ 200 text/html;\npayload " + kPage + "\nend\n");
    // Sixteen 0xFF bytes stand where a brotli stream should be. The word open in the expected line
    // shows that the record's begin had been given: the type was declared, so no payload was
    // needed to decide it.
    const std::string corrupt(16, '\xff');
    const std::string bad = warc_record(response_headers("http://a/"),
                                        http_response("Content-Type: text/html\r\nContent-Encoding: br\r\n", corrupt));
    // Only the damage line is looked for, not the whole log, so the check does not depend on what
    // the decoder gave before it failed.
    EXPECT_NE(read_whole(bad).find("damage 0 corrupt br content open\n"), std::string::npos) << read_whole(bad);
}
#endif

// The file is assembled as first record, this one, third record, so the log here holds no lines of
// the neighbours.
struct Damaged {
    const char* name;
    std::string record;  // the second of three records
    std::string log;     // what it tells, between the first record and the third
};

// A damaged record between two good ones: the damage is told with the
// damaged record's offset, and the record after it is read whole. One whose
// begin was given ends at once, cut short, with what came.
TEST(WarcReader, DamageInPlainFiles) {
    // Both neighbours are whole and have bodies of their own, so the log shows which of them was
    // read.
    const std::string first = html_response("http://a/", "one");
    const std::string third = html_response("http://c/", "three", 3);
    // The file is plain, so the damaged record's offset is simply the length of what stands before
    // it.
    const std::string at = std::to_string(first.size());
    const std::string html = "Content-Type: text/html\r\n";
    std::string corrupt_gzip = compress(kPage);
    // The fixed part of a gzip header is ten bytes, so index 12 lies behind it. The header stays
    // readable and the damage shows only while decoding, after the record has begun.
    corrupt_gzip[12] = static_cast<char>(0xFF);
    // Whether the log says open depends on when the damage is met. With a declared type the record
    // begins once its HTTP head is read, so a bad chunk or corrupt gzip cuts it short. Without
    // one, the payload must first show an HTML pattern: a chunk holding <html> is enough, while
    // corrupt deflate data that gives nothing to sniff leaves a lone damage line. The payload line
    // stands after the damage line although its bytes reached the handler earlier, as no data may
    // come between the damage and the end.
    const std::vector<Damaged> cases = {
        {"a missing version line", "WARX/1.0\r\nWARC-Type: response\r\nContent-Length: 2\r\n\r\nxx\r\n\r\n",
         "damage " + at + " missing WARC/ version line\n"},
        {"text where a record should begin", "garbage\r\n", "damage " + at + " missing WARC/ version line\n"},
        {"a header line without a colon", warc_record("WARC-Type response\r\n", "x"),
         "damage " + at + " header line without a colon\n"},
        {"no Content-Length", "WARC/1.0\r\nWARC-Type: response\r\n\r\nbody\r\n\r\n", "damage " + at + " no Content-Length\n"},
        {"a bad Content-Length", "WARC/1.0\r\nContent-Length: 1x\r\n\r\nx\r\n\r\n", "damage " + at + " bad Content-Length\n"},
        {"an unreadable status line", warc_record(response_headers("http://b/"), "HTP/1.1 200 OK\r\n\r\n<p>"),
         "damage " + at + " unreadable HTTP head\n"},
        {"a status of two digits", warc_record(response_headers("http://b/"), "HTTP/1.1 20 OK\r\n\r\n<p>"),
         "damage " + at + " unreadable HTTP head\n"},
        {"an HTTP head cut by Content-Length", warc_record(response_headers("http://b/"), "HTTP/1.1 200 OK\r\nContent-"),
         "damage " + at + " unreadable HTTP head\n"},
        {"a bad chunk size",
         warc_record(response_headers("http://b/"), http_response(html + "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\nzz\r\n")),
         "begin " + at + " response http://b/ 200 text/html;\ndamage " + at + " bad chunked body open\npayload abc\nend truncated damaged\n"},
        {"chunk data running past its size",
         warc_record(response_headers("http://b/"), http_response(html + "Transfer-Encoding: chunked\r\n", "3\r\nabcd\r\n0\r\n\r\n")),
         "begin " + at + " response http://b/ 200 text/html;\ndamage " + at + " bad chunked body open\npayload abc\nend truncated damaged\n"},
        {"corrupt gzip content", warc_record(response_headers("http://b/"), http_response(html + "Content-Encoding: gzip\r\n", corrupt_gzip)),
         "begin " + at + " response http://b/ 200 text/html;\ndamage " + at + " corrupt gzip content open\npayload " +
             inflated_before_damage(corrupt_gzip) + "\nend truncated damaged\n"},
        {"a sniffed payload cut short, enough of it HTML",
         warc_record(response_headers("http://b/"), http_response("Transfer-Encoding: chunked\r\n", "6\r\n<html>\r\nzz\r\n")),
         "begin " + at + " response http://b/ 200 ;\ndamage " + at + " bad chunked body open\npayload <html>\nend truncated damaged\n"},
        {"corrupt content before the sniffing decides",
         warc_record(response_headers("http://b/"), http_response("Content-Encoding: deflate\r\n", "\x78\x9c\xff\xff")),
         "damage " + at + " corrupt deflate content\n"},
    };
    // Expected at the front of the log in each case: damage in the second record must not change
    // what was already told of the first.
    const std::string before = "begin 0 response http://a/ 200 text/html;\npayload one\nend\n";
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string after = "begin " + std::to_string(first.size() + c.record.size()) +
                                  " response http://c/ 200 text/html;\npayload three\nend\n";
        // A fresh Counts for each case, as the expectations below are for one file and not a
        // running total.
        Counts counts;
        EXPECT_EQ(read_whole(first + c.record + third, &counts), before + c.log + after);
        // The comparison gives 0 or 1, used as a number below. For a bad chunk size it is 1, so
        // converted is 3 and truncated and cut_by_damage are 1. For a missing version line it is
        // 0, so converted is 2 and the other two stay 0. The damage count is 1 either way.
        const std::uint64_t cut = c.log.find("open\n") != std::string::npos;
        EXPECT_EQ(counts.damaged, 1u);
        EXPECT_EQ(counts.converted, 2u + cut);
        EXPECT_EQ(counts.truncated, cut);
        EXPECT_EQ(counts.cut_by_damage, cut);
    }
}

// A file that ends too soon: the last record is damaged where it stands.
TEST(WarcReader, TruncatedFiles) {
    const std::string first = html_response("http://a/", "one");
    const std::string second = html_response("http://b/", kPage, 2);
    const std::string at = std::to_string(first.size());
    const std::string before = "begin 0 response http://a/ 200 text/html;\npayload one\nend\n";
    // A case needs no name, since the number of bytes kept tells the cuts apart in the trace.
    struct Cut {
        std::size_t keep;  // bytes of the second record kept
        std::string log;
    };
    // The first <html> in the record is the start of its body, as the headers before it hold no
    // such text.
    const std::size_t payload_at = second.find("<html>");
    // The cuts move forward through the record. After 3 or 20 bytes the WARC header is incomplete.
    // Four bytes past the search hit only "HTTP" of the head is there, so the record never began
    // and gets no end. Five bytes into the body the begin has been given, and "<html" is what came
    // of the payload. Losing only the last four bytes is no damage: they are the two line ends
    // after the block, which Content-Length does not count.
    const std::vector<Cut> cuts = {
        {3, "damage " + at + " the file ends inside a record header\n"},
        {20, "damage " + at + " the file ends inside a record header\n"},
        {second.find("HTTP/") + 4, "damage " + at + " Content-Length runs past the end of the file\n"},
        {payload_at + 5, "begin " + at + " response http://b/ 200 text/html;\ndamage " + at +
                             " Content-Length runs past the end of the file open\npayload <html\nend truncated damaged\n"},
        {second.size() - 4, "begin " + at + " response http://b/ 200 text/html;\npayload " + kPage + "\nend\n"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.keep);
        EXPECT_EQ(read_whole(first + second.substr(0, c.keep)), before + c.log);
    }
}

// One gzip member per record: damage is told at the member's offset, and
// reading goes on at the next member.
TEST(WarcReader, DamageInGzipMembers) {
    // The three members are compressed apart and then joined, so the damaged one in the middle can
    // be swapped without touching its neighbours.
    const std::string a = compress(html_response("http://a/", "one"));
    const std::string c = compress(html_response("http://c/", "three", 3));
    const std::string at = std::to_string(a.size());
    const std::string before = "begin 0 response http://a/ 200 text/html;\npayload one\nend\n";
    // A record at the start of a member is told at the member's offset in the file. The third
    // one's offset is therefore the compressed size of the first plus that of whatever stands
    // between them, not a sum of record sizes.
    auto after = [&](std::size_t b_size) {
        return "begin " + std::to_string(a.size() + b_size) + " response http://c/ 200 text/html;\npayload three\nend\n";
    };

    std::string bad = compress(html_response("http://b/", kPage, 2));
    // XOR with a value that is not zero changes the byte whatever it was, so the damage does not
    // depend on what the compressor wrote there.
    bad[bad.size() / 2] ^= 0x5A;
    bad[bad.size() / 2 + 1] ^= 0x5A;
    std::string log = read_whole(a + bad + c);
    // Only the two ends of the log and the damage line are fixed here. How much of the damaged
    // record is told before the error depends on where the flipped bytes fall in the deflate data,
    // so the middle is not compared.
    EXPECT_EQ(log.substr(0, before.size()), before);
    EXPECT_NE(log.find("damage " + at + " bad gzip member"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - after(bad.size()).size()), after(bad.size())) << log;

    // A record whose Content-Length runs past its member.
    std::string record = html_response("http://b/", kPage, 2);
    // The field name with its colon and blank is 16 characters, so the replacement starts at the
    // first digit. It overwrites three characters and so needs a length of three digits; with
    // fewer it would eat into the line end.
    record.replace(record.find("Content-Length: ") + 16, 3, "999");
    const std::string long_member = compress(record);
    // The length of 999 takes in the two line ends that close the record, so they appear in the
    // payload behind the page. The member itself is undamaged, and the reader does not borrow
    // bytes from the next member to fill the length: that one is read as a record of its own.
    EXPECT_EQ(read_whole(a + long_member + c),
              before + "begin " + at + " response http://b/ 200 text/html;\ndamage " + at +
                  " Content-Length runs past the end of its gzip member open\npayload " + kPage +
                  "\r\n\r\n\nend truncated damaged\n" + after(long_member.size()));

    // Bytes between members that are no member.
    EXPECT_EQ(read_whole(a + "junk" + c), before + "damage " + at + " bad gzip member\n" + after(4));

    // A member cut short at the end of the file.
    EXPECT_EQ(read_whole(a + c.substr(0, c.size() - 4)),
              before + "begin " + at + " response http://c/ 200 text/html;\npayload three\nend\n" + "damage " + at +
                  " the file ends inside a gzip member\n");
    // Six characters suffice to show that the damage is the first thing told after the whole
    // record, with no begin before it. The exact description is left open.
    EXPECT_EQ(read_whole(a + c.substr(0, c.size() / 2)).substr(before.size(), 6), "damage");

    // A missing version line at a member's start.
    const std::string not_warc = compress("WARX/1.0\r\n\r\n");
    // The member unzips without error but holds no record, so the damage comes from the WARC level
    // and is still told at the member's offset.
    EXPECT_EQ(read_whole(a + not_warc + c), before + "damage " + at + " missing WARC/ version line\n" + after(not_warc.size()));
}

// Three members, one record each, and the offsets where they begin.
struct ThreeMembers {
    // The three parts belong together: each log line already contains the member's offset, so a
    // test may change a copy of the file but must look up the logs and offsets as they were built.
    std::string file;
    std::size_t at[3];
    std::string log[3];  // what each record tells when whole
};

// A given body replaces that of the middle member, which is the one the tests damage most. An
// empty one selects the short default, so an empty middle body cannot be asked for.
ThreeMembers three_members(std::string_view second_body = {}) {
    ThreeMembers m;
    const std::string bodies[3] = {"<p>one", second_body.empty() ? "<p>two two two" : std::string(second_body), "<p>three"};
    for (int i = 0; i < 3; ++i) {
        const std::string uri = "http://" + std::string(1, static_cast<char>('a' + i)) + "/";
        // Taken before the member is appended, when the file's size is exactly the offset where it
        // will begin. After the append it would be the offset of the next one.
        m.at[i] = m.file.size();
        m.file += compress(html_response(uri, bodies[i], i + 1));
        m.log[i] = "begin " + std::to_string(m.at[i]) + " response " + uri + " 200 text/html;\npayload " + bodies[i] + "\nend\n";
    }
    return m;
}

// The offsets of the damage a log tells, in its order.
std::vector<std::uint64_t> damage_offsets(const std::string& log) {
    // The first search has no newline in front, so that damage told on the log's first line is
    // found. Later ones demand the newline, so the same word inside a line is not counted. The
    // number begins 7 characters past the first kind of hit and 8 past the second. Parsing stops
    // at the first character that is no digit, so "damage 120 bad gzip member" gives 120.
    std::vector<std::uint64_t> offsets;
    for (std::size_t at = log.find("damage "); at != std::string::npos; at = log.find("\ndamage ", at + 1))
        offsets.push_back(std::stoull(log.substr(log[at] == '\n' ? at + 8 : at + 7)));
    return offsets;
}

// A damaged member never takes the whole members after it along: its own
// bytes are searched again for the next one, and the damage is told once,
// at the damaged member's offset.
TEST(WarcReader, ADamagedMemberLosesNoMemberAfterIt) {
    const ThreeMembers m = three_members();
    const std::size_t second = m.at[1], size2 = m.at[2] - m.at[1];
    // The positions follow the gzip format. In a member, bytes 0 and 1 are the magic, 2 is the
    // method and 3 the flags. The last eight bytes are the CRC and then the length, four each, so
    // 6 from the end lies in the check, 2 from the end in the length, and 10 or 11 from the end in
    // the deflate data. The flag cases matter because the reader then takes compressed data for an
    // extra field or a name and may run on into the next member.
    const struct {
        const char* name;
        std::size_t at;  // the byte flipped
        unsigned char bit;
        int damaged;     // the member damaged: its record is cut short or gone
    } flips[] = {
        {"the file's magic", 0, 0x01, 0},
        {"the second byte of the magic", 1, 0x80, 0},
        {"a flag that asks for an extra field", second + 3, 0x04, 1},
        {"a flag that asks for a name", second + 3, 0x08, 1},
        {"the method", second + 2, 0x01, 1},
        {"the middle of the deflate data", second + size2 / 2, 0x10, 1},
        {"the deflate data's last bytes", second + size2 - 10, 0x01, 1},
        {"the deflate data's last bytes, another bit", second + size2 - 11, 0x04, 1},
        {"the check", second + size2 - 6, 0x01, 1},
        {"the length", second + size2 - 2, 0x01, 1},
        {"the last member's check", m.file.size() - 5, 0x02, 2},
    };
    for (const auto& f : flips) {
        SCOPED_TRACE(f.name);
        // Each flip starts from an intact copy, so the cases do not pile up.
        std::string file = m.file;
        file[f.at] = static_cast<char>(file[f.at] ^ f.bit);
        const std::string log = read_whole(file);
        // The damaged member's own log is not looked for: its record may be cut short, gone, or
        // even told whole when only the trailer is wrong.
        for (int i = 0; i < 3; ++i) {
            if (i != f.damaged) {
                EXPECT_NE(log.find(m.log[i]), std::string::npos) << "member " << i << " lost:\n" << log;
            }
        }
        const std::vector<std::uint64_t> offsets = damage_offsets(log);
        // An assertion that stops the test, because the next line reads the first element. Exactly
        // one offset is wanted: searching the damaged bytes again must not report the same damage
        // twice.
        ASSERT_EQ(offsets.size(), 1u) << log;
        EXPECT_EQ(offsets[0], m.at[f.damaged]) << log;
        // In order: the damage comes between the records before and after it.
        const std::size_t told = log.find("damage ");
        // The last member has no successor to compare with. A missing log would give npos, which
        // is greater than the damage's position and passes here, but the loop above has already
        // failed on it.
        if (f.damaged < 2) {
            EXPECT_GT(log.find(m.log[f.damaged + 1]), told) << log;
        }
        // Likewise the first member has no predecessor.
        if (f.damaged > 0) {
            EXPECT_LT(log.find(m.log[f.damaged - 1]), told) << log;
        }
    }
}

// Every single-bit flip of a small file: the members it does not touch are
// read whole, and what damage is told comes in order, first at the member
// flipped, never past the file's end.
TEST(WarcReader, NoSingleBitFlipLosesAnotherMember) {
    // Unlike the chosen flips above, this one makes no demand on how often damage is told for a
    // flip, only on where the first report points and on the order of the rest.
    const ThreeMembers m = three_members();
    std::size_t damaged = 0;
    for (std::size_t at = 0; at < m.file.size(); ++at) {
        // Maps a byte to the member that holds it. A member's first byte belongs to it and not to
        // the one before, since the comparisons are strict.
        const int member = at < m.at[1] ? 0 : at < m.at[2] ? 1 : 2;
        for (int bit = 0; bit < 8; ++bit) {
            std::string file = m.file;
            file[at] = static_cast<char>(file[at] ^ (1 << bit));
            const std::string log = read_whole(file);
            for (int i = 0; i < 3; ++i) {
                if (i != member) {
                    ASSERT_NE(log.find(m.log[i]), std::string::npos) << "byte " << at << " bit " << bit << ":\n" << log;
                }
            }
            const std::vector<std::uint64_t> offsets = damage_offsets(log);
            // A flip may do no harm at all, for instance in the header's time field, which the
            // gzip check does not cover. Such a flip must still leave the other members whole,
            // which is why this comes after the loop.
            if (offsets.empty()) continue;
            ++damaged;
            ASSERT_EQ(offsets[0], m.at[member]) << "byte " << at << " bit " << bit << ":\n" << log;
            // Equal neighbours pass as sorted, so two reports at one offset are allowed here.
            ASSERT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << log;
            ASSERT_LT(offsets.back(), m.file.size()) << log;
        }
    }
    // The file has eight times its size in possible flips, so this asks that more than half of
    // them are noticed. It keeps the test from passing on a reader that reports hardly anything.
    EXPECT_GT(damaged, m.file.size() * 4) << "most flips damage a member";
}

// A damaged member the file ends in soon after the damage: ISA-L may not
// have decoded the bytes that show it, zlib has; both tell what zlib tells
// (read_whole holds them to each other), and the members before are whole.
TEST(WarcReader, ADamagedMemberCutShortIsToldAlike) {
    const ThreeMembers m = three_members();
    for (std::size_t at = m.at[2] + 12; at < m.file.size(); ++at)
        for (std::size_t after : {1, 3, 6, 10}) {
            std::string file = m.file.substr(0, std::min(m.file.size() - 1, at + after));
            file[at] = static_cast<char>(file[at] ^ 0x21);
            const std::string log = read_whole(file);
            // Text that stands in the log when the two inflate engines disagree. Its absence is
            // the actual check; what the damage line says is not compared.
            ASSERT_EQ(log.find("zlib tells otherwise"), std::string::npos) << at << " " << after << "\n" << log;
            // The first two members come before the damage, so their logs must open the whole log,
            // in order and with nothing between them.
            ASSERT_EQ(log.substr(0, m.log[0].size() + m.log[1].size()), m.log[0] + m.log[1]) << log;
        }
}

// A gzip payload of no declared type cut short by the file's end: what the
// inflate held back is sniffed before the damage is told, so that the record
// begins, as it does when zlib gave it all as it came.
TEST(WarcReader, ASniffedPayloadCutShortBeginsItsRecord) {
    // Filled up with pseudo-random letters, which compress poorly, so that the compressed body is
    // long enough for the cuts below to fall inside it. Unsigned arithmetic wraps around by
    // definition, so the text is the same on each run.
    std::string body = "<html><body><p>";
    // Less than is sniffed: the damage decides.
    for (unsigned x = 3; body.size() < 1200; x = x * 1103515245u + 12345u) body += static_cast<char>('a' + (x >> 16) % 26);
    const std::string record =
        warc_record(response_headers("http://a/"), http_response("Content-Encoding: gzip\r\n", compress(body)));
    // The cuts run from 600 to 50 bytes before the end, in steps of 50. The last four bytes are
    // the line ends after the block; a cut that took only those would leave the payload whole and
    // give no damage.
    for (std::size_t cut = record.size() - 600; cut < record.size() - 4; cut += 50) {
        const std::string log = read_whole(record.substr(0, cut));
        ASSERT_EQ(log.find("zlib tells otherwise"), std::string::npos) << cut << "\n" << log;
        // Just the front is compared, as the length of the payload depends on the cut. It shows
        // that the begin comes before the damage and that the record was open when the damage was
        // told.
        ASSERT_TRUE(log.starts_with("begin 0 response http://a/ 200 ;\ndamage 0 Content-Length runs past the end of the file open\n"))
            << cut << "\n" << log;
    }
}

// A member larger than what is searched again: the last MiB before the point
// of damage still holds the next member's start.
TEST(WarcReader, ALargeDamagedMemberLosesNotTheNext) {
    // Bytes of arbitrary value hardly shrink under deflate, so about 1.5 MiB of them still make a
    // member of more than 1 MiB. The fixed seed keeps the file the same on each run.
    std::string noise = "<p>";
    for (unsigned x = 7; noise.size() < (3u << 19); x = x * 1103515245u + 12345u) noise += static_cast<char>(x >> 24);
    const ThreeMembers m = three_members(noise);
    // Guards the premise: if the member came out smaller, it would be searched again in full and
    // the test would show nothing.
    ASSERT_GT(m.at[2] - m.at[1], 1u << 20);
    std::string file = m.file;
    // The member's last eight bytes are its check and length, so 12 before the next member is in
    // the final bytes of the deflate data. The damage thus shows late, when most of the member has
    // already gone by.
    file[m.at[2] - 12] ^= 0x08;
    // Past kInflateHeld ISA-L's verdict stands, and its last output before
    // the damage is not given: each inflate alone, not one against the other.
    ASSERT_GT(m.at[2] - m.at[1], kInflateHeld);
    for (const InflateEngine engine : {InflateEngine::fast, InflateEngine::zlib}) {
        const std::string log = testing::read_with(engine, file);
        EXPECT_NE(log.find(m.log[0]), std::string::npos);
        // On failure only the last 400 characters are printed, because the log contains the noise.
        EXPECT_NE(log.find(m.log[2]), std::string::npos) << log.substr(log.size() - std::min<std::size_t>(log.size(), 400));
        EXPECT_EQ(damage_offsets(log), std::vector<std::uint64_t>{m.at[1]});
    }
}

#ifdef TXTSIEVE_LIMITS_MEMORY
// Memory that runs out is no damage: the reader stops, says so, and tells no
// damage, whichever of its decoders wanted the memory.
TEST(WarcReader, MemoryRunningOutIsNoDamage) {
    // Each case is read in two steps, the first with memory and the second without. Where the
    // first step stops decides which allocation fails.
    const std::string html = "Content-Type: text/html\r\n";
    const std::string gz = compress(html_response("http://a/", kPage));
    struct Starved {
        const char* name;
        std::string file;
        std::size_t fed;  // bytes read while memory lasts
    };
    // With nothing fed beforehand, the first allocation for the body or member fails. Ten bytes
    // are exactly the fixed gzip header: inflate has started but has given no output, so it is the
    // window that cannot be had.
    std::vector<Starved> cases = {
        {"the inflate state of a file's first member", gz, 0},
        {"inflate's window, taken at the first output", gz, 10},
        {"a gzip body's decoder",
         warc_record(response_headers("http://a/"), http_response(html + "Content-Encoding: gzip\r\n", compress(kPage))), 0},
        {"a deflate body's decoder",
         warc_record(response_headers("http://a/"), http_response(html + "Content-Encoding: deflate\r\n", compress(kPage, -15))), 0},
    };
#ifdef TXTSIEVE_TEST_BROTLI
    const std::string br =
        warc_record(response_headers("http://a/"), http_response(html + "Content-Encoding: br\r\n", testing::brotli(kPage + kPage)));
    cases.push_back({"a br body's decoder", br, 0});
    // The search for the empty line starts at the HTTP head, since the WARC header before it ends
    // with one as well. Adding 4 steps over it, so memory lasts up to the first byte of the brotli
    // body.
    cases.push_back({"a br body's ring buffer", br, br.find("\r\n\r\n", br.find("HTTP/")) + 4});
#endif
    for (const Starved& c : cases) {
        SCOPED_TRACE(c.name);
        struct Told {
            int begins = 0, ends = 0, damages = 0;
        } told;
        // The functions only count, so they need no memory of their own, and a failure must come
        // from the reader. The data function stays null, which the reader allows.
        Handler h;
        h.user = &told;
        h.begin = [](void* u, const Record&) { ++static_cast<Told*>(u)->begins; };
        h.end = [](void* u, const Record&) { ++static_cast<Told*>(u)->ends; };
        h.damaged = [](void* u, const Damage&) { ++static_cast<Told*>(u)->damages; };
        // Declared outside the two steps because the first one creates the reader and the second
        // goes on using it.
        std::unique_ptr<Reader> reader;
        const std::string_view file = c.file;
        // A distinct number for each failing check tells which one it was. The first step must
        // succeed, or the memory would have run out before the point under test.
        const int got = testing::without_memory(
            [&] {
                reader = std::make_unique<Reader>(h);
                return reader->feed(file.substr(0, c.fed)) ? 0 : 10;
            },
            [&] {
                // The order matters: the failure has to happen before its consequences can be
                // checked. Afterwards even a harmless version line must be refused, and finish
                // too. Neither damage nor an end may have been told, though the record may well
                // have begun.
                if (reader->feed(file.substr(c.fed))) return 11;
                if (!reader->out_of_memory()) return 12;
                if (reader->feed("WARC/1.0\r\n") || reader->finish()) return 13;  // it stays stopped
                if (told.damages != 0) return 14;
                if (told.ends != 0) return 15;
                return 0;
            });
        EXPECT_EQ(got, 0) << "10: memory ran out too soon, 11: no failure, 12: not out of memory, 13: not stopped, "
                             "14: damage told, 15: an end given";
    }
}
#endif

// One record in several members, and one member for the whole file.
TEST(WarcReader, MembersAndRecords) {
    const std::string one = html_response("http://a/", "one");
    const std::string two = html_response("http://b/", kPage, 2);
    // The split falls inside the payload, behind <html>, so neither of the two members holds a
    // whole record.
    const std::size_t split = two.find("<body>");
    const std::string a = compress(one);
    const std::string b1 = compress(two.substr(0, split)), b2 = compress(two.substr(split));
    // A member's end does not end the record while its Content-Length is unfilled: the payload
    // goes on in the next member and comes out in one piece. The offset is that of the member
    // where the record began.
    EXPECT_EQ(read_whole(a + b1 + b2), "begin 0 response http://a/ 200 text/html;\npayload one\nend\nbegin " +
                                           std::to_string(a.size()) + " response http://b/ 200 text/html;\npayload " +
                                           kPage + "\nend\n");
    // A whole file in one member: offsets in the uncompressed stream.
    const std::string single = compress(one + two);
    // Only the first record stands at the member's start and gets the member's offset, 0. The
    // second begins inside the member, so it is told at its place in the unzipped stream, which is
    // the first record's uncompressed size.
    EXPECT_EQ(read_whole(single), "begin 0 response http://a/ 200 text/html;\npayload one\nend\nbegin " +
                                      std::to_string(one.size()) + " response http://b/ 200 text/html;\npayload " +
                                      kPage + "\nend\n");
    std::string bad_third = html_response("http://c/", "three", 3);
    // Four letters replace four, so the record's size and the offset of the one behind it stay as
    // they were.
    bad_third.replace(0, 4, "WARX");
    EXPECT_EQ(read_whole(compress(one + bad_third + two)),
              "begin 0 response http://a/ 200 text/html;\npayload one\nend\ndamage " + std::to_string(one.size()) +
                  " missing WARC/ version line\nbegin " + std::to_string(one.size() + bad_third.size()) +
                  " response http://b/ 200 text/html;\npayload " + kPage + "\nend\n");
    Counts counts;
    read_whole(a + b1 + b2, &counts);
    // Bytes in are those of the compressed file, bytes out those of the records after unzipping.
    // Cutting the second record into two members changes the former but not the latter.
    EXPECT_EQ(counts.bytes_in, a.size() + b1.size() + b2.size());
    EXPECT_EQ(counts.bytes_out, one.size() + two.size());
}

// A header longer than the cap is damage, not memory.
TEST(WarcReader, HeaderCap) {
    // The value alone is as long as the cap, so the field name in front takes the header past it.
    const std::string big = "X-Big: " + std::string(kHeaderCap, 'x') + "\r\n";
    const std::string file = warc_record("WARC-Type: response\r\n" + big, "x") + html_response("http://c/", "three");
    const std::string log = read_whole(file);
    // The expected line is 32 characters long with its newline. What follows it is checked only
    // for the next record's payload, to show that reading went on.
    EXPECT_EQ(log.substr(0, 32), "damage 0 record header too long\n");
    EXPECT_NE(log.find("payload three\nend\n"), std::string::npos) << log;
    const std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(kHeaderCap, 'y') + "\r\n\r\n";
    // An HTTP head over the cap is reported in the same words as one that cannot be parsed, and
    // before any begin, so the log is this single line.
    EXPECT_EQ(read_whole(warc_record(response_headers("http://a/"), head)), "damage 0 unreadable HTTP head\n");
}

// A large payload goes on in pieces: the reader never holds it.
TEST(WarcReader, PayloadInPieces) {
    // Three MiB of one letter compress to a few KiB, so a small input makes a large output within
    // one feed. That is the case in which a reader would be tempted to hold the payload.
    const std::string body = "<p>" + std::string(3 << 20, 'a');
    const std::string file = compress(html_response("http://a/", body));
    struct Largest {
        std::size_t piece = 0, total = 0;
    } seen;
    // Only the data function is set; a converted record is counted all the same without anyone
    // listening for its begin or end.
    Handler h;
    h.user = &seen;
    h.data = [](void* u, std::string_view piece) {
        auto* s = static_cast<Largest*>(u);
        s->piece = std::max(s->piece, piece.size());
        s->total += piece.size();
    };
    Reader reader(h);
    reader.feed(file);
    reader.finish();
    EXPECT_EQ(seen.total, body.size());
    // No piece may exceed 65,536 bytes. The body has 3,145,731, so it must arrive in at least 49
    // pieces.
    EXPECT_LE(seen.piece, 64u * 1024);
    EXPECT_EQ(reader.counts().converted, 1u);
}

// Every split of a file into two pieces, and one byte at a time, tells the
// same as the whole file at once.
TEST(WarcReader, EverySplitGivesTheSameRecords) {
    const std::string html = "Content-Type: text/html\r\n";
    // The mix puts many kinds of state under a split: chunk lines around gzip data, a skipped
    // record, a line that is no record, a payload still being sniffed and raw deflate.
    const std::string records =
        html_response("http://a/", "one") +
        warc_record(response_headers("http://b/", 2),
                    http_response(html + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n", chunked(compress(kPage), 9))) +
        warc_record("WARC-Type: request\r\n", "GET / HTTP/1.1\r\n\r\n") + "WARX\r\n" +
        warc_record(response_headers("http://d/", 4), http_response("", "<!-- sniffed --> x")) +
        warc_record(response_headers("http://e/", 5), http_response(html + "Content-Encoding: deflate\r\n", compress(kPage, -15)));
    const std::string third = html_response("http://f/", kPage, 6);
    std::string corrupt = compress(third);
    // Damages the middle of the member, so that a split can fall before, inside or after the
    // stretch that is searched again.
    corrupt[corrupt.size() / 2] ^= 0x33;
    // In the third file the final record is cut after 40 bytes, inside its WARC header, and spread
    // over two members. It also repeats the same record whole behind its corrupt twin.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"plain", records},
        {"one member", compress(records)},
        {"a member per record and a bad one", compress(html_response("http://a/", "one")) + corrupt + compress(third) +
                                                   compress(third.substr(0, 40)) + compress(third.substr(40))},
        {"cut short", compress(records).substr(0, 300)},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const std::string whole = read_whole(file);
        // Without at least one finished record, two empty logs would agree and the splits would
        // prove nothing.
        ASSERT_NE(whole.find("end\n"), std::string::npos) << whole;
        // Both ends are included, so that an empty piece is fed once before and once after the
        // whole file.
        for (std::size_t at = 0; at <= file.size(); ++at) {
            Transcript t;
            // A new reader for each split, because nothing may be fed after finish.
            Reader reader(t.handler());
            reader.feed(std::string_view(file).substr(0, at));
            reader.feed(std::string_view(file).substr(at));
            reader.finish();
            ASSERT_EQ(t.log, whole) << "split at " << at;
        }
        Transcript t;
        Reader reader(t.handler());
        // The view points at the loop variable, which the next round overwrites, so this also
        // fails if the reader keeps a view into its input between feeds.
        for (char c : file) reader.feed(std::string_view(&c, 1));
        reader.finish();
        EXPECT_EQ(t.log, whole);
    }
}

}  // namespace
}  // namespace txtsieve::warc
