#include "warc/json_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace txtsieve::warc {
namespace {

std::string json(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(JsonLines, EveryControlCharacterIsEscaped) {
    for (int c = 0; c < 0x20; ++c) {
        SCOPED_TRACE(c);
        // Built by count, so that the NUL byte of the first round is a character and not the end
        // of the string.
        const std::string got = json(std::string(1, static_cast<char>(c)));
        std::string want;
        switch (c) {
            case '\b': want = "\"\\b\""; break;
            case '\t': want = "\"\\t\""; break;
            case '\n': want = "\"\\n\""; break;
            case '\f': want = "\"\\f\""; break;
            case '\r': want = "\"\\r\""; break;
            default: {
                char u[16];
                std::snprintf(u, sizeof u, "\"\\u%04x\"", c);
                want = u;
            }
        }
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(json("\x7f"), "\"\\u007f\"");
    // C2 80 and C2 9F are the first and last C1 controls, the two ends of the escaped range.
    EXPECT_EQ(json("\xc2\x80\xc2\x9f"), "\"\\u0080\\u009f\"");  // C1 controls
    EXPECT_EQ(json("a\xe2\x80\xa8z\xe2\x80\xa9"), "\"a\\u2028z\\u2029\"");
    EXPECT_EQ(json("say \"hi\" \\ / ok"), "\"say \\\"hi\\\" \\\\ / ok\"");
}

TEST(JsonLines, InvalidBytesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // The count of replacements follows from where a sequence fails. In E0 80 80 the second byte
    // is below A0, so E0 ends alone, and each 80 is then no lead: three in all. In E2 82 'a' both
    // bytes fit so far, so they share one. A literal such as "\xbf" "b" is split because 'b' would
    // otherwise be read as a hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // well formed
        {"\x80", r},                                    // a lone continuation byte
        {"a\xbf\xbf" "b", "a" + r + r + "b"},           // each one on its own
        {"\xc0\x80", r + r},                            // an overlong form: C0 is never a lead
        {"\xe0\x80\x80", r + r + r},                    // overlong, three bytes
        {"\xed\xa0\x80", r + r + r},                    // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},            // past U+10FFFF
        {"\xf5\x80", r + r},
        {"\xff\xfe", r + r},
        {"\xe2\x82" "a", r + "a"},                      // a sequence cut short: one for the maximal part
        {"\xf0\x9f\x98" "\xc3\xa9", r + "\xc3\xa9"},
        {"x\xe2\x82", "x" + r},                         // cut by the end of the text
        {"\xc3", r},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(json(in), "\"" + out + "\"");
    }
}

// Pieces split anywhere, even inside a sequence, give the same string.
TEST(JsonLines, EverySplitGivesTheSameString) {
    // Holds whole sequences of two, three and four bytes, one cut short, a surrogate, a C1 control
    // and ASCII that needs escaping.
    const std::string text = "a\"\x01\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x82z\xed\xa0\x80\xc2\x85\n";
    const std::string whole = json(text);
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Both cuts run through the text's size, so pieces may be empty, and two cuts can spread
        // one sequence over three pieces.
        for (std::size_t j = i; j <= text.size(); ++j) {
            std::string out = "\"";
            JsonString s;
            append_json_piece(s, out, std::string_view(text).substr(0, i));
            append_json_piece(s, out, std::string_view(text).substr(i, j - i));
            append_json_piece(s, out, std::string_view(text).substr(j));
            end_json_piece(s, out);
            out += '"';
            ASSERT_EQ(out, whole) << i << " " << j;
        }
    }
}

// The escaper's runs found sixteen bytes a step against the plain one, byte
// by byte: texts of the characters that end a run or need an escape (C1,
// U+2028, U+2029, their neighbours, bad and cut sequences) among long plain
// stretches, whole and in pieces, so that blocks, the 256 bytes validated at
// a time and the pieces' ends fall everywhere.
TEST(JsonLines, TheBlockScanGivesThePlainBytes) {
    const std::vector<std::string> parts = {
        "a", "plain text ", "\"", "\\", "\n", "\x01", "\x7F", "\xC2\x80", "\xC2\x9F", "\xC2\xA0", "\xC3\xA9",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xA6", "\xE2\x81\xA8", "\xE2\x82\xAC", "\xE4\xB8\xAD",
        "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\xC2", "\xE2\x80", "\x80", "\xFF",
    };
    std::uint32_t x = 5;
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    std::size_t differ_from_copy = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const std::size_t length = next() % 700;
        while (text.size() < length) {
            // Mostly long runs of one kind, the rare bytes between them.
            const std::string& part = next() % 3 ? parts[next() % 2 ? 1 : 13 + next() % 4] : parts[next() % parts.size()];
            for (std::size_t k = next() % 4 + 1; k > 0; --k) text += part;
        }
        std::string plain = "\"", fast = "\"";
        JsonString ps, fs;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t piece = next() % 2 ? text.size() : 1 + next() % 300;
            const std::string_view p = std::string_view(text).substr(at, piece);
            plain_append_json_piece(ps, plain, p);
#if TXTSIEVE_HAVE_SSE2
            sse2_append_json_piece(fs, fast, p);
#endif
            at += p.size();
        }
        end_json_piece(ps, plain);
#if TXTSIEVE_HAVE_SSE2
        end_json_piece(fs, fast);
        ASSERT_EQ(fast, plain) << n;
#endif
        // The build's own, whole.
        const std::string whole = json(text);
        ASSERT_EQ(plain + "\"", whole);
        differ_from_copy += plain.size() != text.size() + 1;
    }
    EXPECT_GT(differ_from_copy, 1000u) << "most texts hold something to escape";
}

TEST(JsonLines, ARecordIsOneLineWithItsKeysInOrder) {
    std::string out;
    begin_json_record(out, {"http://a/\"q\"", "2024-01-02T03:04:05Z", "<urn:uuid:1>", 200, "UTF-8"});
    JsonString text;
    append_json_piece(text, out, "line one\nline \xe2\x82");
    // Completes the euro sign begun by the piece before.
    append_json_piece(text, out, "\xac two");
    end_json_record(text, out, "<a href=\"x\">\n<a href=y>\n");
    EXPECT_EQ(out,
              "{\"uri\":\"http://a/\\\"q\\\"\",\"date\":\"2024-01-02T03:04:05Z\",\"record_id\":\"<urn:uuid:1>\","
              "\"status\":200,\"encoding\":\"UTF-8\",\"text\":\"line one\\nline \xe2\x82\xac two\","
              "\"links\":[\"<a href=\\\"x\\\">\",\"<a href=y>\"]}\n");
    out.clear();
    begin_json_record(out, {"", "", "", -1, "UTF-8"});
    // The end of the first record left `text` fresh, so it serves again here.
    end_json_record(text, out, "");
    EXPECT_EQ(out, "{\"uri\":\"\",\"date\":\"\",\"record_id\":\"\",\"status\":null,\"encoding\":\"UTF-8\",\"text\":\"\",\"links\":[]}\n");
    // A link list without a last line end still gives its last line.
    out.clear();
    // No head was begun, so the output starts with the quote that closes the text. The empty
    // middle line keeps its own string.
    end_json_record(text, out, "a\n\nb");
    EXPECT_EQ(out, "\",\"links\":[\"a\",\"\",\"b\"]}\n");
}

}  // namespace
}  // namespace txtsieve::warc
