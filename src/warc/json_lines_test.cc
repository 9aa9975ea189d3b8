/*
 * Compares the JSON writer's output, byte for byte, with expected strings. Single strings go
 * through a helper that writes a whole text at once, and this covers escapes and malformed UTF-8.
 * The split test then takes that whole result as the reference for the same text fed in three
 * pieces, and the last test runs the record calls in order, reusing one text state across records.
 */
#include "warc/json_lines.h"

#include <gtest/gtest.h>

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
