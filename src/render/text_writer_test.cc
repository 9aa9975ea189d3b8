#include "render/text_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace txtsieve::render {
namespace {

void append_to(void* user, std::string_view bytes) { static_cast<std::string*>(user)->append(bytes); }

bool is_collapsed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text a writer gives for one run of collapsed text.
std::string collapsed(std::string_view text) {
    std::string out;
    TextWriter w;
    text_reset(w, append_to, &out, false);
    text_collapsed(w, text);
    text_finish(w);
    return out;
}

// The same by the rule itself: the words, one space between them, a line feed after.
std::string collapsed_by_rule(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (is_collapsed_space(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out.empty() ? out : out + '\n';
}

// Runs are scanned a word at a time, their last bytes in a word that ends
// with the text: every length and every place of a space or a control must
// come out as the rule says, as must the bytes around them.
TEST(TextWriter, CollapsedTextFollowsTheRuleWhereverItsSpacesFall) {
    const std::string alphabet = {'a', ' ', '\x01', '\t', '\xC3', '\n', '!', '\x7F'};
    // Every text of up to seven bytes over the first three, and random longer ones over all.
    for (std::size_t length = 0; length <= 7; ++length) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i) count *= 3;
        for (std::size_t n = 0; n < count; ++n) {
            std::string text;
            for (std::size_t i = 0, k = n; i < length; ++i, k /= 3) text += alphabet[k % 3];
            ASSERT_EQ(collapsed(text), collapsed_by_rule(text)) << '"' << text << '"';
        }
    }
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        std::string text(random() % 40, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        ASSERT_EQ(collapsed(text), collapsed_by_rule(text)) << '"' << text << '"';
    }
    // Longer texts, read 64 bytes at a time: words and gaps across the blocks' edges.
    for (int n = 0; n < 20000; ++n) {
        std::string text(random() % 300, 'a');
        const auto odds = 2 + random() % 30;  // one byte in `odds` not a letter
        for (char& c : text)
            if (random() % odds == 0) c = alphabet[random() % alphabet.size()];
        ASSERT_EQ(collapsed(text), collapsed_by_rule(text)) << '"' << text << '"';
    }
}

// Texts of every length up to past two blocks with one odd piece at every
// place, written at a line's start and again within a line: each length
// is settled by its own path (registers, one block, blocks), so their edges
// and a run that fills a block whole must all follow the rule.
TEST(TextWriter, CollapsedTextOfEveryLengthWithAnOddPieceAnywhere) {
    const std::string odds[] = {"", " ", "  ", "\n", " \t", "\x01", "\xC3\xA9", "\v "};
    for (std::size_t length = 0; length <= 140; ++length) {
        for (const std::string& odd : odds) {
            for (std::size_t at = 0; at <= length; at += odd.empty() ? length + 1 : 1) {
                for (const char* around : {"", " ", "\n"}) {
                    const std::string text = around + std::string(at, 'a') + odd + std::string(length - at, 'b') + around;
                    ASSERT_EQ(collapsed(text), collapsed_by_rule(text)) << '"' << text << '"';
                    std::string out;
                    TextWriter w;
                    text_reset(w, append_to, &out, false);
                    text_collapsed(w, "x");
                    text_collapsed(w, text);
                    text_finish(w);
                    ASSERT_EQ(out, collapsed_by_rule("x" + text)) << "after x: \"" << text << '"';
                }
            }
        }
    }
}

// Text comes in pieces cut anywhere, after other text, and sometimes held
// back for a list's numbers: the pieces must read as the whole would, the
// vertical tab and the other controls as visible bytes, and in held text
// no byte of the page may pass for a number's placeholder.
TEST(TextWriter, CollapsedTextCutAnywhereReadsAsTheWhole) {
    const std::string alphabet = {'a', ' ', ' ', '\t', '\n', '\r', '\f', '\v', '\x01', '\x1F', '!', '\xC3', '\xA9', '\xFF'};
    std::mt19937 random(11);
    for (int n = 0; n < 20000; ++n) {
        std::string text(random() % 80, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const bool hold = n % 4 == 0;
        std::string out;
        TextWriter w;
        text_reset(w, append_to, &out, false);
        if (hold) text_hold(w);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t size = std::min<std::size_t>(text.size() - at, random() % 3 == 0 ? random() % 4 : random() % 40);
            text_collapsed(w, std::string_view(text).substr(at, size));
            at += size;
        }
        if (hold) text_release(w, {});
        text_finish(w);
        std::string expected = collapsed_by_rule(text);
        if (hold) {
            std::string replaced;
            for (char c : expected) replaced += c == '\xFF' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
            expected = replaced;
        }
        ASSERT_EQ(out, expected) << '"' << text << '"' << (hold ? " held" : "");
    }
}

// The writer hands its bytes on in parts as they gather: texts short and
// long past several parts' worth must come out whole, in order, each part
// handed on once.
TEST(TextWriter, TextPastManyFlushesComesOutWhole) {
    std::mt19937 random(3);
    struct Parts {
        std::string out;
        int count = 0;
    } parts;
    TextWriter w;
    text_reset(
        w,
        [](void* user, std::string_view bytes) {
            static_cast<Parts*>(user)->out.append(bytes);
            ++static_cast<Parts*>(user)->count;
        },
        &parts, false);
    std::string text;
    while (text.size() < 400000) {
        std::string piece(random() % 3 == 0 ? random() % 200 : random() % 18, 'x');
        for (char& c : piece) c = " \nab\xC3"[random() % 5];
        text += piece;
        text_collapsed(w, piece);
    }
    text_finish(w);
    EXPECT_EQ(parts.out, collapsed_by_rule(text));
    EXPECT_GT(parts.count, 3);
}

// A line feed anywhere in preformatted text ends its line, and only a line feed or CR does.
TEST(TextWriter, PreformattedTextBreaksAtEachLineEndWhereverItFalls) {
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t at = 1; at + 1 < length; ++at) {
            for (char end : {'\n', '\r'}) {
                std::string text(length, 'x');
                text[0] = '\x01';  // kept: below a line end's byte, yet no line end
                text[at] = end;
                std::string out;
                TextWriter w;
                text_reset(w, append_to, &out, false);
                text_preformatted(w, text);
                text_finish(w);
                EXPECT_EQ(out, text.substr(0, at) + '\n' + text.substr(at + 1) + '\n') << length << ' ' << at;
            }
        }
    }
}

// Preformatted text comes in pieces cut anywhere too, most of them a few
// bytes between the tags that colour code: its blanks kept, each line feed
// a line end (two at most in a row).
TEST(TextWriter, PreformattedTextCutAnywhereReadsAsTheWhole) {
    const std::string alphabet = {'a', ' ', ' ', '\t', '\n', '\n', '\f', '\v', '\x01', '\xC3', '\xA9'};
    std::mt19937 random(5);
    for (int n = 0; n < 20000; ++n) {
        std::string text(random() % 60, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::string out;
        TextWriter w;
        text_reset(w, append_to, &out, false);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t size = std::min<std::size_t>(text.size() - at, random() % 2 == 0 ? random() % 5 : random() % 30);
            text_preformatted(w, std::string_view(text).substr(at, size));
            at += size;
        }
        text_finish(w);
        std::string expected;
        int owed = 0;  // line ends since the last byte written
        for (char c : text) {
            if (c == '\n') {
                owed = std::min(owed + 1, 2);
                continue;
            }
            if (!expected.empty()) expected.append(static_cast<std::size_t>(owed), '\n');
            expected += c;
            owed = 0;
        }
        if (!expected.empty()) expected += '\n';
        ASSERT_EQ(out, expected) << '"' << text << '"';
    }
}

// The markers of items not shown yet stand in one line, each at its own
// column: what comes before a marker is counted in columns, a bullet's
// three bytes one column, so that the spaces between reach the next one's.
TEST(TextWriter, MarkersNotYetShownStandAtTheirColumns) {
    const std::string bullet = "\xE2\x80\xA2 ";
    struct Marker {
        std::string text;
        int indent;
    };
    struct Case {
        std::vector<Marker> markers;
        std::string out;
    };
    const Case cases[] = {
        {{{bullet, 0}, {bullet, 2}}, bullet + bullet + "x\n"},
        {{{bullet, 0}, {bullet, 4}}, "\xE2\x80\xA2   " + bullet + "x\n"},
        {{{"12. ", 0}, {bullet, 6}}, "12.   " + bullet + "x\n"},
        {{{bullet, 2}, {"\xFF. ", 6}}, "  \xE2\x80\xA2   \xFF. x\n"},
        {{{bullet, 0}, {bullet, 4}, {"7. ", 10}}, "\xE2\x80\xA2   \xE2\x80\xA2     7. x\n"},
        // Past sixteen bytes: six bullets, seven columns.
        {{{"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 ", 0}, {bullet, 9}},
         "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2   " + bullet + "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::string out;
        TextWriter w;
        text_reset(w, append_to, &out, false);
        for (const Marker& m : c.markers) text_marker(w, m.text, m.indent);
        text_collapsed(w, "x");
        text_finish(w);
        EXPECT_EQ(out, c.out);
    }
}

// Held text goes through none of the shortcuts a text on its way out takes
// (a run stored from registers, a line's start written in one go): any mix
// of texts, breaks, indents, markers and cells must give the same bytes
// either way, with LF and with CR LF.
TEST(TextWriter, TextOnItsWayOutReadsAsHeldText) {
    const std::string alphabet = {'a', 'b', ' ', ' ', '\n', '\t', '\xC3', '\xA9'};
    std::mt19937 random(17);
    for (int n = 0; n < 5000; ++n) {
        std::string outs[2];
        const bool crlf = n % 2 == 0;
        const std::uint32_t seed = static_cast<std::uint32_t>(random());
        for (int held = 0; held < 2; ++held) {
            std::mt19937 ops(seed);
            TextWriter w;
            text_reset(w, append_to, &outs[held], crlf);
            if (held) text_hold(w);
            for (int k = 0; k < 30; ++k) {
                std::string text(ops() % 4 == 0 ? ops() % 80 : ops() % 12, 'x');
                for (char& c : text) c = alphabet[ops() % alphabet.size()];
                switch (ops() % 10) {
                case 0: text_break(w, 1 + static_cast<int>(ops() % 2)); break;
                case 1: text_line_break(w); break;
                case 2: text_space(w); break;
                case 3: text_tab(w); break;
                case 4: text_marker(w, ops() % 2 ? "\xE2\x80\xA2 " : "12. ", static_cast<int>(ops() % 40)); break;
                case 5: w.indent = static_cast<int>(ops() % 40); break;
                case 6: text_flush_marker(w); break;
                case 7: text_preformatted(w, text); break;
                default: text_collapsed(w, text); break;
                }
            }
            text_finish(w);
        }
        ASSERT_EQ(outs[0], outs[1]) << "seed " << seed << (crlf ? " crlf" : "");
    }
}

}  // namespace
}  // namespace txtsieve::render
