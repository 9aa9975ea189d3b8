// txtsieve --warc through the built binary: WARC files written by the
// repository's own writer become JSON Lines whose text and links are the
// one-page conversion of each payload; damage, names, -o, --gzip, -j, the
// filter and the usage errors as a user meets them.
#include <fcntl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "run_binary.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.h"
#include "warc/json_lines.h"
#include "warc/warc_test_support.h"

#ifdef TXTSIEVE_TEST_BROTLI
#include <brotli/encode.h>
#endif

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using warc::testing::compress;
using warc::testing::html_response;
using warc::testing::http_response;
using warc::testing::response_headers;
using warc::testing::warc_record;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        lines.emplace_back(text.substr(0, lf));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    return lines;
}

// The "text" and "links" of a line as they stand in it, still escaped:
// neither can hold `","links":[` unescaped.
std::pair<std::string, std::string> text_and_links(const std::string& line) {
    const std::size_t text = line.find(",\"text\":\"");
    const std::size_t links = line.rfind("\",\"links\":[");
    if (text == std::string::npos || links == std::string::npos || !line.ends_with("]}")) return {};
    return {line.substr(text + 9, links - text - 9), line.substr(links + 11, line.size() - links - 13)};
}

// What one page converts to, escaped as the line holds it: with the layout
// through a library stream whose links resolve against `uri`, with the old
// rules (`classic`) through the one-call conversion.
std::pair<std::string, std::string> expected_of(const std::string& page, const std::string& uri, bool classic) {
    std::string text, links;
    if (classic) {
        txtsieve_output out;
        EXPECT_EQ(txtsieve_convert(page.data(), page.size(), 437, TXTSIEVE_DECODE | TXTSIEVE_LF, &out), 0);
        text.assign(out.text, out.text_size);
        links.assign(out.links, out.links_size);
        txtsieve_output_free(&out);
    } else {
        std::pair<std::string*, std::string*> to{&text, &links};
        auto append_text = [](void* u, const char* d, size_t n) {
            static_cast<std::pair<std::string*, std::string*>*>(u)->first->append(d, n);
            return 0;
        };
        auto append_links = [](void* u, const char* d, size_t n) {
            static_cast<std::pair<std::string*, std::string*>*>(u)->second->append(d, n);
            return 0;
        };
        txtsieve_stream* st = txtsieve_stream_new(437, TXTSIEVE_LAYOUT, append_text, append_links, &to);
        EXPECT_EQ(txtsieve_stream_set_base_url(st, uri.c_str()), 0);
        EXPECT_EQ(txtsieve_stream_write(st, page.data(), page.size()), 0);
        EXPECT_EQ(txtsieve_stream_finish(st), 0);
        txtsieve_stream_free(st);
    }
    std::string escaped, line;
    warc::append_json_string(escaped, text);
    warc::JsonString none;
    warc::end_json_record(none, line, links);
    // `line` is `","links":[...]}` and a line feed.
    return {escaped.substr(1, escaped.size() - 2), line.substr(11, line.size() - 14)};
}

std::string uri_of(const std::string& line) {
    const std::size_t at = line.find("{\"uri\":\"");
    const std::size_t end = line.find("\",\"date\":");
    return at == 0 && end != std::string::npos ? line.substr(8, end - 8) : std::string();
}

class WarcCli : public ::testing::Test {
protected:
    Launch warc(std::vector<std::string> args, std::string input = {}) const {
        Launch l;
        l.dir = dir.path();
        l.args = {"--warc"};
        l.args.insert(l.args.end(), args.begin(), args.end());
        l.input = std::move(input);
        l.timeout = 30s;
        return l;
    }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    bool exists(std::string_view name) const { return fs::exists(fs::symlink_status(dir.path(name))); }

    TempDir dir;
};

// The pages of examples/ and the fixtures, written as WARC files in each of
// the three forms, every response in a coding of its own turn: each record's
// line holds the one-page conversion of its page, in the order of the pages,
// with the layout (its links resolved against the record's URI) and with
// --classic.
TEST_F(WarcCli, RecordsAreTheirPagesConverted) {
    std::vector<std::string> pages;
    for (const auto& d : {fs::path(TXTSIEVE_SOURCE_DIR) / "examples", fs::path(TXTSIEVE_FIXTURES)})
        for (const auto& e : fs::directory_iterator(d))
            if (e.path().extension() == ".htm") pages.push_back(e.path().string());
    std::sort(pages.begin(), pages.end());
    ASSERT_GE(pages.size(), 4u);
    std::string names;
    for (const std::string& p : pages) names += " '" + p + "'";
    for (const char* form : {"", "--gzip", "--gzip-whole"}) {
        SCOPED_TRACE(form);
        const std::string command = "python3 " TXTSIEVE_SOURCE_DIR "/examples/make_warc.py --codings " +
                                    std::string(form) + " -o " + dir.path("pages.warc") + names;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (const bool classic : {false, true}) {
            SCOPED_TRACE(classic ? "--classic" : "the layout");
            const Exit e = run(warc(classic ? std::vector<std::string>{"--classic", "pages.warc"}
                                            : std::vector<std::string>{"pages.warc"}));
            ASSERT_EQ(e.status, 0) << e.err;
            EXPECT_EQ(e.err, "");
            const std::vector<std::string> lines = lines_of(file("pages.warc.jsonl"));
            ASSERT_EQ(lines.size(), pages.size());
            for (std::size_t i = 0; i < pages.size(); ++i) {
                SCOPED_TRACE(pages[i]);
                const std::string uri = uri_of(lines[i]);
                EXPECT_EQ(uri, "http://example.com" + pages[i]);
                EXPECT_NE(lines[i].find("\",\"date\":\"2024-01-01T00:00:00Z\",\"record_id\":\"<urn:uuid:"), std::string::npos);
                EXPECT_NE(lines[i].find(">\",\"status\":200,\"encoding\":\"UTF-8\",\"text\":\""), std::string::npos);
                EXPECT_EQ(text_and_links(lines[i]), expected_of(read_file(pages[i]), uri, classic));
            }
        }
    }
}

TEST_F(WarcCli, DamagedRecordsAreToldAndTheRestWritten) {
    const std::string one = html_response("http://a/", "<p>one");
    const std::string bad = warc_record("WARC-Type response\r\n", "x");
    // A page that compresses little, so that half its member holds its head.
    std::string noise;
    for (unsigned x = 1; noise.size() < 3000; x = x * 1103515245u + 12345u) noise += static_cast<char>('a' + (x >> 16) % 26);
    const std::string three = html_response("http://c/", "<p>three " + noise, 3);
    write_file(dir.path("d.warc"), one + bad + three);
    const std::string a = compress(one), b = compress(bad), c = compress(three);
    write_file(dir.path("d.warc.gz"), a + b + c.substr(0, c.size() / 2));
    const Exit e = run(warc({"d.warc", "d.warc.gz"}));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "txtsieve: d.warc: offset " + std::to_string(one.size()) +
                         ": bad WARC record: header line without a colon\n"
                         "txtsieve: d.warc.gz: offset " + std::to_string(a.size()) +
                         ": bad WARC record: header line without a colon\n"
                         "txtsieve: d.warc.gz: offset " + std::to_string(a.size() + b.size()) +
                         ": bad WARC record: Content-Length runs past the end of the file\n");
    const std::vector<std::string> plain = lines_of(file("d.warc.jsonl"));
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_NE(plain[0].find("\"text\":\"one\\n\""), std::string::npos) << plain[0];
    EXPECT_NE(plain[1].find("\"text\":\"three " + noise + "\\n\""), std::string::npos) << plain[1];
    // The record cut short has the text of what came, and says so.
    const std::vector<std::string> gz = lines_of(file("d.warc.gz.jsonl"));
    ASSERT_EQ(gz.size(), 2u);
    EXPECT_EQ(gz[0], plain[0]);
    EXPECT_TRUE(gz[1].starts_with("{\"uri\":\"http://c/\"")) << gz[1];
    EXPECT_TRUE(gz[1].ends_with("\"links\":[],\"truncated\":\"damaged\"}")) << gz[1];
    EXPECT_NE(gz[1].find("\"text\":\"three " + noise.substr(0, 100)), std::string::npos) << "the text that came";
    // TXTSIEVE_INFLATE=zlib: the same messages and bytes from zlib alone.
    const std::string by_fast = file("d.warc.gz.jsonl");
    Launch l = warc({"d.warc", "d.warc.gz"});
    l.env["TXTSIEVE_INFLATE"] = "zlib";
    const Exit z = run(l);
    EXPECT_EQ(z.status, 1);
    EXPECT_EQ(z.err, e.err);
    EXPECT_EQ(file("d.warc.gz.jsonl"), by_fast);
}

// Each payload is decoded into UTF-8: from the header's charset, else as
// sniffed (its <meta>), unless --input-encoding names one; the line says which.
TEST_F(WarcCli, PagesAreDecodedAsTheirHeadersSay) {
    const std::string latin1 = "<p>Caf\xe9";
    const std::string records =
        warc_record(response_headers("http://a/"), http_response("Content-Type: text/html; charset=ISO-8859-1\r\n", latin1)) +
        warc_record(response_headers("http://b/", 2),
                    http_response("Content-Type: text/html\r\n", "<meta charset=euc-kr><p>\xc7\xd1")) +
        warc_record(response_headers("http://c/", 3), http_response("Content-Type: text/html\r\n", "<p>caf\xc3\xa9"));
    write_file(dir.path("enc.warc"), records);
    ASSERT_EQ(run(warc({"enc.warc"})).status, 0);
    std::vector<std::string> lines = lines_of(file("enc.warc.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"encoding\":\"windows-1252\",\"text\":\"Caf\xc3\xa9\\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"encoding\":\"EUC-KR\",\"text\":\"\xed\x95\x9c\\n"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"encoding\":\"UTF-8\",\"text\":\"caf\xc3\xa9\\n"), std::string::npos) << lines[2];
    ASSERT_EQ(run(warc({"--input-encoding=utf-8", "enc.warc"})).status, 0);
    lines = lines_of(file("enc.warc.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"encoding\":\"UTF-8\",\"text\":\"Caf\xef\xbf\xbd\\n"), std::string::npos) << lines[0];
}

TEST_F(WarcCli, NamesOutputFolderGzipAndJobs) {
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "w" + std::to_string(i) + ".warc";
        std::string records;
        for (int r = 0; r <= i; ++r) records += html_response("http://h/" + std::to_string(r), "<p>page " + std::to_string(r), r);
        write_file(dir.path(name), i % 2 ? compress(records) : records);
        files.push_back(name);
    }
    // Names on standard input, then NUL-ended with -0.
    Exit e = run(warc({}, "w0.warc\nw1.warc\n"));
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(lines_of(file("w1.warc.jsonl")).size(), 2u);
    fs::remove(dir.path("w1.warc.jsonl"));
    e = run(warc({"-0"}, std::string("w1.warc\0", 8)));
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_TRUE(exists("w1.warc.jsonl"));

    // -o DIR, one file at a time and six at once, the same bytes.
    std::vector<std::string> args = {"-o", "one"};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(run(warc(args)).status, 0);
    args[1] = "many";
    args.insert(args.begin(), {"-j", "4"});
    ASSERT_EQ(run(warc(args)).status, 0);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(file("many/" + f + ".jsonl"), file("one/" + f + ".jsonl"));
        EXPECT_EQ(lines_of(file("one/" + f + ".jsonl")).size(), static_cast<std::size_t>(f[1] - '0' + 1));
    }
    // Messages in the order of the list, whatever order the files end in.
    e = run(warc({"-j", "3", "-o", "many", "nope1.warc", "w5.warc", "nope2.warc", "../w0.warc"}));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err,
              "txtsieve: nope1.warc: cannot open: No such file or directory\n"
              "txtsieve: nope2.warc: cannot open: No such file or directory\n"
              "txtsieve: ../w0.warc: refused: the name leads outside the output folder\n");

    // --gzip: the same lines, gzipped.
    ASSERT_EQ(run(warc({"--gzip", "-o", "gz", "w3.warc"})).status, 0);
    const std::string gz = file("gz/w3.warc.jsonl.gz");
    ASSERT_GE(gz.size(), 2u);
    EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
    const std::string command = "gzip -dc " + dir.path("gz/w3.warc.jsonl.gz") + " > " + dir.path("gz/plain");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(file("gz/plain"), file("one/w3.warc.jsonl"));
}

// Under -j the records of one file are converted on other threads: the lines
// are the same bytes, in the same order, as one thread writes, with records
// too large to hold, damaged ones and skipped ones among them.
TEST_F(WarcCli, RecordsOnOtherThreadsKeepTheirOrder) {
    std::string records;
    for (int r = 0; r < 300; ++r) {
        std::string page = "<p>page " + std::to_string(r) + " <a href=\"l" + std::to_string(r) + "\">l</a>";
        if (r % 97 == 5) page += std::string(1500000, 'x');  // past what is held: converted as it is read
        if (r % 50 == 7) {
            records += warc_record("WARC-Type response\r\n", "x");  // damaged
            continue;
        }
        if (r % 10 == 3) records += warc_record("WARC-Type: request\r\n", "GET /");
        records += html_response("http://h/" + std::to_string(r), page, r);
    }
    write_file(dir.path("many.warc"), records);
    write_file(dir.path("many.warc.gz"), compress(records));
    for (const char* name : {"many.warc", "many.warc.gz"}) {
        SCOPED_TRACE(name);
        const Exit one = run(warc({"-o", "one", name}));
        EXPECT_EQ(one.status, 1);
        const Exit four = run(warc({"-j", "4", "-o", "four", name}));
        EXPECT_EQ(four.status, 1);
        EXPECT_EQ(four.err, one.err);
        const std::string lines = file("one/" + std::string(name) + ".jsonl");
        EXPECT_EQ(lines_of(lines).size(), 294u);
        EXPECT_EQ(file("four/" + std::string(name) + ".jsonl"), lines);
    }
    // Two files read at once, their records converted by the jobs left over.
    const Exit both = run(warc({"-j", "6", "-o", "both", "many.warc", "many.warc.gz"}));
    EXPECT_EQ(both.status, 1);
    for (const char* name : {"many.warc", "many.warc.gz"})
        EXPECT_EQ(file("both/" + std::string(name) + ".jsonl"), file("one/" + std::string(name) + ".jsonl")) << name;
}

// Every HTML record whose heads were read has a line, the same under any -j;
// one whose payload is not whole says why in a last key, and the counts
// agree with the lines.
TEST_F(WarcCli, RecordsCutShortHaveTheirLinesMarked) {
    const std::string html = "Content-Type: text/html\r\n";
    std::string corrupt = compress("<p>early " + std::string(2000, 'e'));
    corrupt[corrupt.size() / 2] ^= 0x5A;
    std::string late;  // past what the pool holds, and past a chunk of the line, damaged after
    for (unsigned x = 3; late.size() < (3u << 19); x = x * 1103515245u + 12345u) late += static_cast<char>('a' + (x >> 16) % 26);
    const std::string late_body = "<p>late " + late;
    char late_size[16];
    std::snprintf(late_size, sizeof late_size, "%zx", late_body.size());
    const std::string records =
        html_response("http://whole/", "<p>whole") +
        warc_record(response_headers("http://early/", 2), http_response(html + "Content-Encoding: gzip\r\n", corrupt)) +
        warc_record(response_headers("http://late/", 3),
                    http_response(html + "Transfer-Encoding: chunked\r\n",
                                  "3\r\n<p>\r\n" + std::string(late_size) + "\r\n" + late_body + "\r\nzz\r\n")) +
        warc_record(response_headers("http://crawler/", 4) + "WARC-Truncated: disconnect\r\n", http_response(html, "<p>cut")) +
        html_response("http://end/", "<p>end of the file", 5);
    write_file(dir.path("cut.warc"), records.substr(0, records.size() - 12));
    const Exit one = run(warc({"--progress", "-o", "one", "cut.warc"}));
    const Exit four = run(warc({"--progress", "-j", "4", "-o", "four", "cut.warc"}));
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    const std::vector<std::string> lines = lines_of(file("one/cut.warc.jsonl"));
    EXPECT_EQ(file("four/cut.warc.jsonl"), file("one/cut.warc.jsonl"));
    ASSERT_EQ(lines.size(), 5u);
    const char* const why[] = {nullptr, "damaged", "damaged", "disconnect", "damaged"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string end = why[i] ? "\"links\":[],\"truncated\":\"" + std::string(why[i]) + "\"}" : "\"links\":[]}";
        EXPECT_TRUE(lines[i].ends_with(end)) << lines[i].substr(lines[i].size() - std::min<std::size_t>(lines[i].size(), 80));
    }
    EXPECT_NE(lines[2].find("\"text\":\"late " + late.substr(0, 1000)), std::string::npos) << "the text of what came";
    for (const Exit* e : {&one, &four}) {
        EXPECT_TRUE(e->err.ends_with("; 5 converted (4 truncated), 0 skipped (0 with a coding not undone), 3 damaged\n")) << e->err;
        EXPECT_NE(e->err.find("5 records, "), std::string::npos) << e->err;
    }
}

TEST_F(WarcCli, FilterProgressAndProtections) {
    const std::string records = html_response("http://a/", "<p>one") + warc_record("WARC-Type: request\r\n", "GET /");
    write_file(dir.path("f.warc"), records);
    Exit e = run(warc({"-"}, compress(records)));
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(lines_of(e.out).size(), 1u);
    EXPECT_NE(e.out.find("\"uri\":\"http://a/\""), std::string::npos);

    e = run(warc({"--progress", "f.warc"}));
    ASSERT_EQ(e.status, 0);
    EXPECT_TRUE(e.err.ends_with("; 1 converted (0 truncated), 1 skipped (0 with a coding not undone), 0 damaged\n")) << e.err;
    EXPECT_NE(e.err.find("2 records, 0.0 MB read (0.0 MB unpacked)"), std::string::npos) << e.err;

    // An output that is the input itself, through a link beside it.
    fs::remove(dir.path("f.warc.jsonl"));
    fs::create_symlink("f.warc", dir.path("f.warc.jsonl"));
    e = run(warc({"f.warc"}));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "txtsieve: f.warc: output is the page itself: f.warc.jsonl\n");
    EXPECT_EQ(file("f.warc"), records);
    // The filter's standard output appended to its input.
    Launch l = warc({"-"});
    l.stdin_fd = ::open(dir.path("f.warc").c_str(), O_RDONLY | O_CLOEXEC);
    l.stdout_fd = ::open(dir.path("f.warc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    e = run(l);
    ::close(l.stdin_fd);
    ::close(l.stdout_fd);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "txtsieve: standard input: output is the page itself: standard output\n");
    EXPECT_EQ(file("f.warc"), records);
    // A link planted beneath the output folder is never written through.
    fs::create_directory(dir.path("out"));
    write_file(dir.path("victim"), "keep");
    fs::create_symlink("../victim", dir.path("out/f.warc.jsonl"));
    e = run(warc({"-o", "out", "f.warc"}));
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.err.starts_with("txtsieve: f.warc: cannot create out/f.warc.jsonl: ")) << e.err;
    EXPECT_EQ(file("victim"), "keep");
}

#ifdef TXTSIEVE_LIMITS_MEMORY
// A record larger than the memory the process may have streams through:
// 256 MiB of payload on a pipe, 3.4 million links in it (43 MB of them),
// under a limit of 64 MiB of address space.
TEST_F(WarcCli, ARecordLargerThanMemoryStreams) {
    constexpr std::size_t kPayload = std::size_t{256} << 20;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const std::string start = "WARC/1.0\r\n" + response_headers("http://big/") +
                              "Content-Length: " + std::to_string(head.size() + kPayload) + "\r\n\r\n" + head;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([fd = fds[1], &start] {
        std::string piece;
        while (piece.size() < 65536) piece += "<p>Words of a page that goes on and on, <b>bold</b> and <a href=x>linked</a>.\n";
        piece.resize(65536);
        bool ok = ::write(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size());
        for (std::size_t sent = 0; ok && sent < kPayload; sent += piece.size())
            ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        if (ok) ok = ::write(fd, "\r\n\r\n", 4) == 4;
        ::close(fd);
    });
    Launch l = warc({"-"});
    l.stdin_fd = fds[0];
    l.stdout_path = "/dev/null";
    l.address_space = 64u << 20;
    l.timeout = 300s;
    const Exit e = run(l);
    ::close(fds[0]);
    writer.join();
    EXPECT_FALSE(e.timed_out);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");
}
#endif

#if defined(TXTSIEVE_LIMITS_MEMORY) && defined(TXTSIEVE_TEST_BROTLI)
// Memory that runs out in the reader is the file's failure, "out of memory",
// never damage: a br body whose 16 MiB window does not fit in what is left.
TEST_F(WarcCli, MemoryRunningOutInTheReaderIsNoDamage) {
    const std::string page = "<p>" + std::string(20u << 20, 'a');
    std::string body(BrotliEncoderMaxCompressedSize(page.size()), '\0');
    std::size_t size = body.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, 24, BROTLI_MODE_TEXT, page.size(), reinterpret_cast<const std::uint8_t*>(page.data()),
                                      &size, reinterpret_cast<std::uint8_t*>(body.data())));
    body.resize(size);
    const std::string html = "Content-Type: text/html\r\n";
    write_file(dir.path("small.warc"), warc_record(response_headers("http://a/"),
                                                    http_response(html + "Content-Encoding: gzip\r\n", compress("<p>small"))));
    write_file(dir.path("big.warc"), warc_record(response_headers("http://b/"), http_response(html + "Content-Encoding: br\r\n", body)));
    // The least address space a small file converts in, to 1 MiB.
    auto converts = [&](rlim_t limit) {
        Launch l = warc({"small.warc"});
        l.address_space = limit;
        return run(l).status == 0;
    };
    rlim_t low = 1u << 20, high = 256u << 20;
    ASSERT_TRUE(converts(high));
    while (high - low > (1u << 20)) {
        const rlim_t middle = low + (high - low) / 2;
        (converts(middle) ? high : low) = middle;
    }
    Launch l = warc({"big.warc"});
    l.address_space = high + (6u << 20);
    const Exit e = run(l);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "txtsieve: big.warc: out of memory\n");
    EXPECT_FALSE(exists("big.warc.jsonl"));
    // With memory enough, the same file converts.
    l.address_space = high + (64u << 20);
    const Exit enough = run(l);
    EXPECT_EQ(enough.status, 0) << enough.err;
}
#endif

TEST_F(WarcCli, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--gzip", "x"}, "--gzip needs --warc"},
        {{"--warc", "-e", "cp850", "x"}, "--warc writes UTF-8: -e names a code page"},
        {{"--warc", "--links=l", "-"}, "--links does not apply to --warc"},
        {{"--warc", "-o", "d", "-"}, "--output-dir does not apply to the filter '-'"},
        {{"--warc", "--input-encoding=none", "x"}, "--warc decodes every page into UTF-8: --input-encoding=none does not apply"},
    };
    for (const auto& [args, problem] : cases) {
        SCOPED_TRACE(problem);
        Launch l = warc({});
        l.args = args;
        const Exit e = run(l);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.err, "txtsieve: " + problem + "\nTry 'txtsieve --help'.\n");
    }
    Launch l = warc({"-e", "utf-8", "-"});
    EXPECT_EQ(run(l).status, 0);
}

// -j and what the files say: under any number of jobs the same lines, the
// same messages and the same counts, whatever the damage.

// A response record whose Content-Length claims 1000 bytes more than follow:
// in a gzip member of its own it is damaged where the member ends.
std::string cut_record(std::string_view uri, std::string_view body, int id) {
    const std::string block = http_response("Content-Type: text/html\r\n", body);
    return "WARC/1.0\r\n" + response_headers(uri, id) + "Content-Length: " + std::to_string(block.size() + 1000) +
           "\r\n\r\n" + block;
}

// The counts that end a --progress line.
std::string final_counts(const std::string& err) {
    const std::size_t at = err.rfind("; ");
    return at == std::string::npos ? std::string() : err.substr(at);
}

// A record damaged after its text passed a line's first piece (held whole
// for the pool under -j) and one damaged early, among intact ones.
TEST_F(WarcCli, ADamagedRecordGivesTheSameUnderAnyJobs) {
    std::string words;
    for (int i = 0; words.size() < 150000; ++i) words += "word" + std::to_string(i) + " ";
    const std::string warc_bytes = compress(html_response("http://a/", "<p>one", 1)) +
                             compress(cut_record("http://big/", "<p>" + words, 2)) +
                             compress(cut_record("http://small/", "<p>early", 3)) +
                             compress(html_response("http://b/", "<p>two", 4));
    write_file(dir.path("d.warc.gz"), warc_bytes);
    const Exit one = run(warc({"-o", "j1", "d.warc.gz"}));
    EXPECT_EQ(one.status, 1);
    const std::string lines = file("j1/d.warc.gz.jsonl");
    EXPECT_NE(lines.find("{\"uri\":\"http://big/\""), std::string::npos);
    const Exit counted = run(warc({"--progress", "-o", "p1", "d.warc.gz"}));
    for (const char* jobs : {"2", "4"}) {
        SCOPED_TRACE(jobs);
        const Exit e = run(warc({"-j", jobs, "-o", std::string("j") + jobs, "d.warc.gz"}));
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, one.err);
        EXPECT_EQ(file("j" + std::string(jobs) + "/d.warc.gz.jsonl"), lines);
        const Exit p = run(warc({"--progress", "-j", jobs, "-o", std::string("p") + jobs, "d.warc.gz"}));
        EXPECT_EQ(final_counts(p.err), final_counts(counted.err));
        EXPECT_NE(final_counts(p.err), "");
    }
}

// Of one file's damage, 1,000 lines are told and then how many more, in the
// list's order under any -j; a file that holds nothing but damage leaves no
// output, a file with nothing to convert an empty one.
TEST_F(WarcCli, DamageLinesStopAtAThousandUnderAnyJobs) {
    struct Case {
        const char* name;
        int records;
        bool gzip;
    };
    const std::vector<Case> cases = {{"d1000.warc", 1000, false}, {"d1001.warc", 1001, false}, {"d2500.warc.gz", 2500, true}};
    std::vector<std::string> names;
    std::string expected;
    for (const Case& c : cases) {
        std::string records;
        for (int i = 0; i < c.records; ++i) records += "WARC/\n\n";
        write_file(dir.path(c.name), c.gzip ? compress(records) : records);
        for (int i = 0; i < std::min(c.records, 1000); ++i)
            expected += "txtsieve: " + std::string(c.name) + ": offset " + std::to_string(7 * i) +
                        ": bad WARC record: no Content-Length\n";
        if (c.records > 1000)
            expected += "txtsieve: " + std::string(c.name) + ": " + std::to_string(c.records - 1000) +
                        (c.records == 1001 ? " more damaged record\n" : " more damaged records\n");
        names.push_back(c.name);
        if (names.size() == 1) {
            write_file(dir.path("good.warc"), html_response("http://g/", "<p>good"));
            names.push_back("good.warc");
        }
    }
    write_file(dir.path("info.warc"), warc_record("WARC-Type: warcinfo\r\n", "software: x\r\n"));
    names.push_back("info.warc");
    for (const char* jobs : {"1", "2", "4", "8"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out") + jobs;
        std::vector<std::string> args = {"-j", jobs, "-o", out};
        args.insert(args.end(), names.begin(), names.end());
        const Exit e = run(warc(args));
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, expected);
        for (const Case& c : cases) EXPECT_FALSE(exists(out + "/" + c.name + ".jsonl")) << c.name;
        EXPECT_EQ(lines_of(file(out + "/good.warc.jsonl")).size(), 1u);
        EXPECT_TRUE(exists(out + "/info.warc.jsonl"));
        EXPECT_EQ(file(out + "/info.warc.jsonl"), "");
    }
}

// Many damaged files behind a long one: their lines wait for it (and the
// files after them wait while what is held is large), in the list's order.
TEST_F(WarcCli, DamagedFilesBehindALongOneKeepTheirOrder) {
    std::string records;
    for (int r = 0; r < 400; ++r) records += html_response("http://h/" + std::to_string(r), "<p>" + std::string(5000, 'w'), r);
    write_file(dir.path("long.warc"), records);
    std::vector<std::string> names = {"long.warc"};
    std::string damage, expected;
    for (int i = 0; i < 1001; ++i) damage += "WARC/\n\n";
    for (int f = 0; f < 40; ++f) {
        const std::string name = "d" + std::to_string(f) + ".warc";
        write_file(dir.path(name), damage);
        names.push_back(name);
        for (int i = 0; i < 1000; ++i)
            expected += "txtsieve: " + name + ": offset " + std::to_string(7 * i) + ": bad WARC record: no Content-Length\n";
        expected += "txtsieve: " + name + ": 1 more damaged record\n";
    }
    ASSERT_GT(expected.size(), std::size_t{1} << 21);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = {"-j", jobs, "-o", std::string("out") + jobs};
        args.insert(args.end(), names.begin(), names.end());
        const Exit e = run(warc(args));
        EXPECT_EQ(e.status, 1);
        EXPECT_TRUE(e.err == expected) << e.err.substr(0, 500);
        EXPECT_EQ(lines_of(file(std::string("out") + jobs + "/long.warc.jsonl")).size(), 400u);
    }
}

// A page given as a WARC file is told and leaves no output, beside it or
// beneath -o, plain or gzipped; a file there before is gone too.
TEST_F(WarcCli, APageThatIsNoWarcLeavesNoOutput) {
    write_file(dir.path("p.html"), "<html><p>a page");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p.html"}, {"--gzip", "p.html"}, {"-o", "out", "p.html"}, {"-j", "2", "p.html"}}) {
        SCOPED_TRACE(args.front());
        const Exit e = run(warc(args));
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, "txtsieve: p.html: offset 0: bad WARC record: missing WARC/ version line\n");
        EXPECT_FALSE(exists("p.html.jsonl"));
        EXPECT_FALSE(exists("p.html.jsonl.gz"));
        EXPECT_FALSE(exists("out/p.html.jsonl"));
        EXPECT_FALSE(exists("out"));
    }
    // An earlier run's output stays as it was, as for any file that fails.
    write_file(dir.path("p.html.jsonl"), "old");
    EXPECT_EQ(run(warc({"p.html"})).status, 1);
    EXPECT_EQ(read_file(dir.path("p.html.jsonl")), "old");
}

// --fail-fast: the file that fails is told whatever the -j, though the files
// before it in the list are never begun (the largest is begun first).
TEST_F(WarcCli, FailFastSaysWhyUnderAnyJobs) {
    write_file(dir.path("a.warc"), html_response("http://a/", "<p>a"));
    write_file(dir.path("b.warc"), html_response("http://b/", "<p>b " + std::string(2000, 'b')));
    write_file(dir.path("c.warc"), "junk\n" + html_response("http://c/", "<p>c " + std::string(20000, 'c')));
    for (const char* jobs : {"1", "2", "2", "2", "3", "4"}) {
        SCOPED_TRACE(jobs);
        const Exit e = run(warc({"--fail-fast", "-j", jobs, "a.warc", "b.warc", "c.warc"}));
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, "txtsieve: c.warc: offset 0: bad WARC record: missing WARC/ version line\n");
    }
}

// Standard error that is a file gets no terminal escape from --progress: a
// status line is blanked with spaces before a message, as for pages.
TEST_F(WarcCli, ProgressIntoAFileHasNoEscapes) {
    std::string records;
    for (int r = 0; r < 50; ++r) records += html_response("http://h/" + std::to_string(r), "<p>page", r);
    write_file(dir.path("a.warc"), records);
    write_file(dir.path("b.warc"), "junk\n");
    const Exit e = run(warc({"--progress", "a.warc", "b.warc"}));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err.find('\x1b'), std::string::npos) << e.err;
    const std::string told = "txtsieve: b.warc: offset 0: bad WARC record: missing WARC/ version line\n";
    const std::size_t at = e.err.find(told);
    ASSERT_NE(at, std::string::npos) << e.err;
    ASSERT_GT(at, 0u);
    // "\r", blanks as wide as the status drawn before, "\r", the message.
    const std::size_t blank = e.err.rfind('\r', at - 2);
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(e.err[at - 1], '\r');
    EXPECT_EQ(e.err.substr(blank + 1, at - 2 - blank), std::string(at - 2 - blank, ' '));
    EXPECT_GE(at - 2 - blank, 40u);
    EXPECT_TRUE(e.err.ends_with("; 50 converted (0 truncated), 0 skipped (0 with a coding not undone), 1 damaged\n")) << e.err;
}

}  // namespace
// The library's JSON Lines reader writes the command's bytes, for a file with
// damage in it, under the layout, --classic and --drop-scripts.
TEST_F(WarcCli, TheLibrarysJsonLinesAreTheCommands) {
    const std::string one = html_response("http://a/dir/", "<p>one <a href=x>x</a><script>s()</script>");
    const std::string bad = warc_record("WARC-Type response\r\n", "x");
    const std::string two = html_response("http://b/", "<title>T</title><p>caf\xe9 &amp; \x01", 2);
    write_file(dir.path("f.warc.gz"), compress(one) + compress(bad) + compress(two) + compress(two).substr(0, 20));
    struct Case {
        std::vector<std::string> args;
        unsigned flags;
    };
    for (const Case& c : {Case{{}, TXTSIEVE_LAYOUT}, Case{{"--classic"}, 0u},
                          Case{{"--classic", "--drop-scripts"}, TXTSIEVE_DROP_SCRIPTS}}) {
        SCOPED_TRACE(c.flags);
        std::vector<std::string> args = c.args;
        args.push_back("f.warc.gz");
        const Exit e = run(warc(args));
        ASSERT_EQ(e.status, 1) << e.err;
        std::string lines;
        int damaged = 0;
        struct Sinks {
            std::string* lines;
            int* damaged;
        } sinks{&lines, &damaged};
        txtsieve_warc* w = txtsieve_warc_new_jsonl(
            c.flags,
            [](void* u, const char* d, size_t n) {
                static_cast<Sinks*>(u)->lines->append(d, n);
                return 0;
            },
            [](void* u, unsigned long long, const char*, int) { ++*static_cast<Sinks*>(u)->damaged; }, &sinks);
        ASSERT_NE(w, nullptr);
        const int fd = ::open(dir.path("f.warc.gz").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(txtsieve_warc_read_fd(w, fd), 0);
        ::close(fd);
        txtsieve_warc_counts counts;
        txtsieve_warc_get_counts(w, &counts);
        txtsieve_warc_free(w);
        EXPECT_EQ(lines, file("f.warc.gz.jsonl"));
        EXPECT_EQ(counts.converted, 2u);
        EXPECT_EQ(damaged, 2);
        EXPECT_EQ(counts.damaged, 2u);
    }
    errno = 0;
    EXPECT_EQ(txtsieve_warc_new_jsonl(0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(txtsieve_warc_new_jsonl(TXTSIEVE_CRLF, [](void*, const char*, size_t) { return 0; }, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(txtsieve_warc_new_jsonl(TXTSIEVE_MARKDOWN, [](void*, const char*, size_t) { return 0; }, nullptr, nullptr),
              nullptr) << "Markdown needs the layout";
}

// A record's links past what memory holds wait in a file in TMPDIR; a folder
// that cannot take them fails the file with its reason, and leaves no output,
// under the layout and --classic, with the file's thread converting the
// record and (-j 4) with the pool's.
TEST(WarcSpill, LinksThatCannotWaitOnDiskFailTheFile) {
    std::string many, long_uri = "http://example.com/";
    while (many.size() < (3u << 19)) many += "<a href=b>";
    while (long_uri.size() < 300) long_uri += "long/";
    // The first converted as it is read (over 1 MiB), the second whole on a
    // pool's thread, its resolved links larger than its page.
    const std::string warc_file = html_response("http://a/", many) + html_response(long_uri, many.substr(0, 200000), 2);
    TempDir dir, tmp;
    write_file(dir.path("f.warc"), warc_file);
    TempDir small;
    const bool mounted = ::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=512k") == 0;
    struct Folder {
        std::string path;
        const char* reason;  // nullptr: the folder takes them
    };
    std::vector<Folder> folders = {{tmp.path(), nullptr}, {dir.path("missing"), "No such file or directory"}};
    if (mounted) folders.push_back({small.path(), "No space left on device"});
    for (const Folder& f : folders) {
        for (const bool classic : {false, true}) {
            for (const char* jobs : {"1", "4"}) {
                SCOPED_TRACE(f.path + (classic ? " --classic -j " : " -j ") + jobs);
                Launch l;
                l.dir = dir.path();
                l.args = {"--warc", "-j", jobs, "f.warc"};
                if (classic) l.args.insert(l.args.begin(), "--classic");
                l.env["TMPDIR"] = f.path;
                const Exit e = run(l);
                if (!f.reason) {
                    EXPECT_EQ(e.status, 0) << e.err;
                    const std::string out = read_file(dir.path("f.warc.jsonl"));
                    const std::string link = classic ? "\"<a href=b>\"" : "\"http://a/b\"";
                    std::size_t count = 0;
                    for (std::size_t at = out.find(link); at != std::string::npos; at = out.find(link, at + 1)) ++count;
                    EXPECT_EQ(count, many.size() / 10 + (classic ? 20000 : 0));
                    EXPECT_EQ(lines_of(out).size(), 2u);
                } else {
                    EXPECT_EQ(e.status, 1);
                    EXPECT_EQ(e.err, "txtsieve: f.warc: cannot keep its links in a temporary file in " + f.path +
                                         ": " + f.reason + "\n");
                    EXPECT_FALSE(fs::exists(dir.path("f.warc.jsonl")));
                }
                fs::remove(dir.path("f.warc.jsonl"));
            }
        }
    }
    if (mounted) ::umount2(small.path().c_str(), MNT_DETACH);
    else std::cout << "no tmpfs could be mounted: the full folder was not tried\n";
}

}  // namespace txtsieve::testing
