/*
 * Turns text that arrives in chunks in one of many encodings into UTF-8, with U+FFFD for malformed
 * input. decode() puts a Writer in front of the caller's output and decode_with() picks the method
 * for the charset: a table for the single-byte encodings, or run() with a step and a fast path for
 * those that carry state. What a chunk leaves unfinished stays in the Decoder, so the chunks of
 * one text must go through the same one in order. The chunk passed with `last` set reports what is
 * cut off and resets the Decoder for another text.
 */
#include "encoding/decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "encoding/utf8_scan.h"

namespace txtsieve {
namespace {

// Being negative it lies outside the byte ranges tested with in(), but it is also below 0x80, so a
// step must deal with it before a plain `byte < 0x80` test.
constexpr int kEnd = -1;  // the end of the text, after its last byte

// run() looks at this only after passing kEnd: `more` means the end has to be passed again.
enum class Step { more, finished };

// Collects the UTF-8 in a small buffer so that a character costs a few stores,
// and appends it to the caller's output a few thousand bytes at a time.
class Writer {
public:
    using Append = void (*)(void* out, const char* data, std::size_t size);
    Writer(Append append, void* out) : append_(append), out_(out) {}
    // The last bytes reach the output here, so the output is complete only once the Writer is
    // gone.
    ~Writer() { flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // For ASCII only: the value is stored as it is, and one from 0x80 up would not be UTF-8.
    void byte(int b) {
        room(1);
        buf_[n_++] = static_cast<char>(b);
    }
    void code_point(char32_t c) {
        // Asks for the widest form before the length is known, so a character is not split between
        // two appends. U+20AC takes the three-byte branch and gives E2 82 AC.
        room(4);
        if (c < 0x80) {
            buf_[n_++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buf_[n_++] = static_cast<char>(0xC0 | (c >> 6));
            buf_[n_++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buf_[n_++] = static_cast<char>(0xE0 | (c >> 12));
            buf_[n_++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf_[n_++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buf_[n_++] = static_cast<char>(0xF0 | (c >> 18));
            buf_[n_++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf_[n_++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf_[n_++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    void error() { code_point(0xFFFD); }
    // Room for n bytes at the returned position; commit() says where they end.
    char* reserve(std::size_t n) {
        // Room is made by emptying the buffer, not by growing it, so n may be at most 4096. The
        // pointer holds until the next call that may flush.
        room(n);
        return buf_ + n_;
    }
    void commit(const char* end) { n_ = static_cast<std::size_t>(end - buf_); }
    void bytes(const unsigned char* p, std::size_t n) {
        if (n > 256) {
            // A long run skips the buffer. What is already buffered must go out first, or the
            // output would change order.
            flush();
            append_(out_, reinterpret_cast<const char*>(p), n);
            return;
        }
        room(n);
        std::memcpy(buf_ + n_, p, n);
        n_ += n;
    }

private:
    void room(std::size_t k) {
        if (n_ + k > sizeof buf_) flush();
    }
    void flush() {
        if (n_ != 0) append_(out_, buf_, n_);
        n_ = 0;
    }
    Append append_;
    void* out_;
    std::size_t n_ = 0;
    char buf_[4096];
};

// Puts bytes back in front of the input, as the algorithms' "restore" does.
void restore(Decoder& d, std::initializer_list<int> bytes) {
    // The bytes given go before those already queued and keep their order: restoring 30 81 in
    // front of 41 leaves 30 81 41.
    const std::size_t k = bytes.size();
    std::memmove(d.queue + k, d.queue, d.queued);
    std::size_t i = 0;
    for (int b : bytes) d.queue[i++] = static_cast<std::uint8_t>(b);
    d.queued = static_cast<std::uint8_t>(d.queued + k);
}

// Needs a non-empty queue, which run() tests before calling.
int take_queued(Decoder& d) {
    const int b = d.queue[0];
    --d.queued;
    std::memmove(d.queue, d.queue + 1, d.queued);
    return b;
}

constexpr bool in(int b, int low, int high) { return b >= low && b <= high; }

// The code point at `pointer` of a flat index, 0 when it has none.
template <typename T>
char32_t lookup(const T* index, int first, int size, int pointer) {
    // The tables leave out the pointers before `first`, so a pointer is shifted before it is
    // tested. A pointer outside the table and an entry of 0 both count as no code point.
    const int at = pointer - first;
    return at >= 0 && at < size ? static_cast<char32_t>(index[at]) : 0;
}

// The end of the text: what a decoder still holds then is one error.
Step end_of_text(Decoder& d, bool holding, Writer& w) {
    if (!holding) return Step::finished;
    // The reset drops the unfinished character, so that the next kEnd finds nothing held and
    // finishes. Without it the same error would repeat forever.
    d = make_decoder(d.encoding);
    w.error();
    return Step::more;
}

// ---- UTF-8 ----

Step step_utf8(Decoder& d, int byte, Writer& w) {
    if (byte == kEnd) return end_of_text(d, d.needed != 0, w);
    // `needed` is the number of continuation bytes the character takes, 0 between characters;
    // `lower` and `upper` bound the next one.
    if (d.needed == 0) {
        if (byte < 0x80) {
            w.byte(byte);
        } else if (in(byte, 0xC2, 0xDF)) {
            // Leads start at C2 because C0 and C1 could only begin overlong forms of ASCII.
            d.needed = 1;
            d.code_point = static_cast<std::uint32_t>(byte & 0x1F);
        } else if (in(byte, 0xE0, 0xEF)) {
            // The first continuation byte is narrowed: after E0 a lower one would be an overlong
            // form, after ED a higher one would give a surrogate.
            if (byte == 0xE0) d.lower = 0xA0;
            if (byte == 0xED) d.upper = 0x9F;
            d.needed = 2;
            d.code_point = static_cast<std::uint32_t>(byte & 0xF);
        } else if (in(byte, 0xF0, 0xF4)) {
            // Likewise F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within
            // U+10FFFF.
            if (byte == 0xF0) d.lower = 0x90;
            if (byte == 0xF4) d.upper = 0x8F;
            d.needed = 3;
            d.code_point = static_cast<std::uint32_t>(byte & 0x7);
        } else {
            w.error();
        }
        return Step::more;
    }
    if (!in(byte, d.lower, d.upper)) {
        d.code_point = 0;
        d.needed = d.seen = 0;
        d.lower = 0x80;
        d.upper = 0xBF;
        // The byte that broke the sequence may begin a character itself, so it is read again: E2
        // 82 41 gives one U+FFFD and then A. With `needed` back at 0 it is consumed this time, so
        // this cannot loop.
        restore(d, {byte});
        w.error();
        return Step::more;
    }
    // The narrowed limits hold for the first continuation byte only.
    d.lower = 0x80;
    d.upper = 0xBF;
    // Six bits come in with each byte: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    d.code_point = (d.code_point << 6) | static_cast<std::uint32_t>(byte & 0x3F);
    if (++d.seen != d.needed) return Step::more;
    w.code_point(d.code_point);
    d.code_point = 0;
    d.needed = d.seen = 0;
    return Step::more;
}

std::size_t fast_utf8(Decoder& d, const unsigned char* p, std::size_t n, Writer& w) {
    // A character begun in an earlier chunk must be finished by the step first; its remaining
    // bytes are not valid UTF-8 on their own.
    if (d.needed != 0) return 0;
    const std::size_t k = valid_utf8_prefix(p, n);
    w.bytes(p, k);
    return k;
}

// ---- the double-byte encodings share an ASCII fast path while idle ----

std::size_t fast_ascii_when_idle(Decoder& d, const unsigned char* p, std::size_t n, Writer& w) {
    // After a lead byte even an ASCII value may be the second half of a pair, so it must not be
    // copied through.
    if (d.leading != 0) return 0;
    const std::size_t k = ascii_prefix(p, n);
    w.bytes(p, k);
    return k;
}

// A lead byte cut off by the end of the text is one error.
Step end_of_lead(Decoder& d, Writer& w) { return end_of_text(d, d.leading != 0, w); }

// A lead byte and the byte after it gave `c`, or 0 for none: an error then,
// and a trail byte that is ASCII is read again on its own. This and
// ascii_or_lead are always inlined: left to the compiler, they kept the
// EUC-KR step out of its loop, which ran about 10 % slower.
[[gnu::always_inline]] inline Step end_of_pair(Decoder& d, char32_t c, int byte, Writer& w) {
    if (c != 0) {
        w.code_point(c);
        return Step::more;
    }
    // Otherwise a stray lead byte would swallow markup: 81 3C in EUC-KR gives U+FFFD and then a
    // `<`. A trail byte from 0x80 up is dropped along with its lead.
    if (byte < 0x80) restore(d, {byte});
    w.error();
    return Step::more;
}

// Outside a pair, where 0x81 to 0xFE begin one.
[[gnu::always_inline]] inline Step ascii_or_lead(Decoder& d, int byte, Writer& w) {
    // 0x80 and 0xFF are left over as errors. Encodings that give them a meaning, or have other
    // lead bytes, test for themselves.
    if (byte < 0x80)
        w.byte(byte);
    else if (in(byte, 0x81, 0xFE))
        d.leading = static_cast<std::uint8_t>(byte);
    else
        w.error();
    return Step::more;
}

// ---- gb18030 (and GBK) ----

char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
    // Pointers in the gap and past the end have no code point; 39419 and 189000 themselves are
    // still looked up.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    // One pointer is answered apart from the ranges.
    if (pointer == 7457) return 0xE7C7;
    // Finds the first range that starts after the pointer, so the one before it contains the
    // pointer. A pointer equal to a range's start selects that range, with offset 0.
    const auto* after = std::upper_bound(gb18030_ranges.begin(), gb18030_ranges.end(), pointer,
                                         [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
    const Gb18030Range& range = *(after - 1);  // the first range starts at pointer 0
    return static_cast<char32_t>(range.code_point + pointer - range.pointer);
}

Step step_gb18030(Decoder& d, int byte, Writer& w) {
    if (byte == kEnd) return end_of_text(d, d.leading != 0 || d.second != 0 || d.third != 0, w);
    // The latest byte held is tested first, because the earlier ones stay set while a four-byte
    // form is being collected.
    if (d.third != 0) {
        if (!in(byte, 0x30, 0x39)) {
            // Only the first byte is given up as the error. 81 30 81 41 gives U+FFFD, then 0, then
            // the pair 81 41.
            restore(d, {d.second, d.third, byte});
            d.leading = d.second = d.third = 0;
            w.error();
            return Step::more;
        }
        // The four bytes are digits of a mixed-base number with 10, 126 and 10 values in the last
        // three places. 84 31 A4 39 gives 37800 + 1260 + 350 + 9 = 39419, and 90 30 81 30 gives 15
        // * 12600 = 189000, the two edges of the gap.
        const auto pointer = static_cast<std::uint32_t>((d.leading - 0x81) * (10 * 126 * 10) +
                                                        (d.second - 0x30) * (10 * 126) + (d.third - 0x81) * 10 +
                                                        byte - 0x30);
        d.leading = d.second = d.third = 0;
        const char32_t c = gb18030_ranges_code_point(pointer);
        c == 0 ? w.error() : w.code_point(c);
        return Step::more;
    }
    if (d.second != 0) {
        if (in(byte, 0x81, 0xFE)) {
            d.third = static_cast<std::uint8_t>(byte);
            return Step::more;
        }
        // The digit held as second byte is given back too and comes out as plain ASCII, followed
        // by a fresh look at this byte.
        restore(d, {d.second, byte});
        d.leading = d.second = 0;
        w.error();
        return Step::more;
    }
    if (d.leading != 0) {
        // A digit cannot end a two-byte form, whose trail bytes start at 0x40, so it marks a
        // four-byte one.
        if (in(byte, 0x30, 0x39)) {
            d.second = static_cast<std::uint8_t>(byte);
            return Step::more;
        }
        const int leading = d.leading;
        d.leading = 0;
        char32_t c = 0;
        // 0x7F is no trail byte, so those above it move down by one to close the hole: 0x7E gives
        // 62 and 0x80 gives 63. That makes 190 trail bytes for a lead.
        const int offset = byte < 0x7F ? 0x40 : 0x41;
        if (in(byte, 0x40, 0x7E) || in(byte, 0x80, 0xFE))
            c = lookup(gb18030_index, 0, gb18030_size, (leading - 0x81) * 190 + (byte - offset));
        return end_of_pair(d, c, byte, w);
    }
    // Not left to ascii_or_lead, because 0x80 is the euro sign here and not an error.
    if (byte < 0x80)
        w.byte(byte);
    else if (byte == 0x80)
        w.code_point(0x20AC);
    else if (in(byte, 0x81, 0xFE))
        d.leading = static_cast<std::uint8_t>(byte);
    else
        w.error();
    return Step::more;
}

std::size_t fast_gb18030(Decoder& d, const unsigned char* p, std::size_t n, Writer& w) {
    return d.second != 0 || d.third != 0 ? 0 : fast_ascii_when_idle(d, p, n, w);
}

// ---- Big5 ----

Step step_big5(Decoder& d, int byte, Writer& w) {
    if (byte == kEnd) return end_of_lead(d, w);
    if (d.leading != 0) {
        const int leading = d.leading;
        d.leading = 0;
        int pointer = -1;
        // The trail bytes come in two blocks, made continuous by the offsets: 0x7E gives 62 and
        // 0xA1 gives 63, 157 in all for a lead.
        const int offset = byte < 0x7F ? 0x40 : 0x62;
        if (in(byte, 0x40, 0x7E) || in(byte, 0xA1, 0xFE)) pointer = (leading - 0x81) * 157 + (byte - offset);
        // Four pointers stand for a letter and a combining mark.
        switch (pointer) {
        // lookup() gives a single code point, so these are written here. 88 62 is 7 * 157 + 34 =
        // 1133.
        case 1133: w.code_point(0x00CA); w.code_point(0x0304); return Step::more;
        case 1135: w.code_point(0x00CA); w.code_point(0x030C); return Step::more;
        case 1164: w.code_point(0x00EA); w.code_point(0x0304); return Step::more;
        case 1166: w.code_point(0x00EA); w.code_point(0x030C); return Step::more;
        default: break;
        }
        const char32_t c = pointer < 0 ? 0 : lookup(big5_index, big5_first, big5_size, pointer);
        return end_of_pair(d, c, byte, w);
    }
    return ascii_or_lead(d, byte, w);
}

// ---- EUC-JP ----

Step step_euc_jp(Decoder& d, int byte, Writer& w) {
    if (byte == kEnd) return end_of_lead(d, w);
    // Half-width katakana: 8E A1 is U+FF61 and 8E DF is U+FF9F.
    if (d.leading == 0x8E && in(byte, 0xA1, 0xDF)) {
        d.leading = 0;
        w.code_point(static_cast<char32_t>(0xFF61 - 0xA1 + byte));
        return Step::more;
    }
    if (d.leading == 0x8F && in(byte, 0xA1, 0xFE)) {
        // In the three-byte form the second byte takes the place of 8F as the lead, and the flag
        // remembers which table the pair belongs to.
        d.jis0212 = true;
        d.leading = static_cast<std::uint8_t>(byte);
        return Step::more;
    }
    if (d.leading != 0) {
        const int leading = d.leading;
        d.leading = 0;
        char32_t c = 0;
        if (in(leading, 0xA1, 0xFE) && in(byte, 0xA1, 0xFE)) {
            // Rows of 94: A4 A2 gives 3 * 94 + 1 = 283. A lead of 8E or 8F that gets this far has
            // no pair and ends as an error.
            const int pointer = (leading - 0xA1) * 94 + byte - 0xA1;
            c = d.jis0212 ? lookup(jis0212_index, jis0212_first, jis0212_size, pointer)
                          : lookup(jis0208_index, jis0208_first, jis0208_size, pointer);
        }
        // Cleared after a failed pair as well, or the next two-byte character would be looked up
        // in the wrong table.
        d.jis0212 = false;
        return end_of_pair(d, c, byte, w);
    }
    if (byte < 0x80)
        w.byte(byte);
    else if (byte == 0x8E || byte == 0x8F || in(byte, 0xA1, 0xFE))
        d.leading = static_cast<std::uint8_t>(byte);
    else
        w.error();
    return Step::more;
}

// ---- ISO-2022-JP ----

enum Iso2022JpState : std::uint8_t { kAscii, kRoman, kKatakana, kLeadByte, kTrailByte, kEscapeStart, kEscape };

Step step_iso_2022_jp(Decoder& d, int byte, Writer& w) {
    // Escapes switch what the bytes mean. `state` is what the next byte is read as, `output_state`
    // the character set to return to after a bad escape, and `output` is set while nothing has
    // followed an accepted escape.
    switch (d.state) {
    case kAscii:
    case kRoman:
        if (byte == 0x1B) {
            d.state = kEscapeStart;
        } else if (in(byte, 0x00, 0x7F) && byte != 0x0E && byte != 0x0F) {
            d.output = false;
            // The Roman set differs from ASCII in two places, the yen sign and the overline.
            if (d.state == kRoman && byte == 0x5C)
                w.code_point(0x00A5);
            else if (d.state == kRoman && byte == 0x7E)
                w.code_point(0x203E);
            else
                w.byte(byte);
        } else if (byte == kEnd) {
            return Step::finished;
        } else {
            d.output = false;
            w.error();
        }
        return Step::more;
    case kKatakana:
        if (byte == 0x1B) {
            d.state = kEscapeStart;
        } else if (in(byte, 0x21, 0x5F)) {
            d.output = false;
            w.code_point(static_cast<char32_t>(0xFF61 - 0x21 + byte));
        } else if (byte == kEnd) {
            return Step::finished;
        } else {
            d.output = false;
            w.error();
        }
        return Step::more;
    case kLeadByte:
        if (byte == 0x1B) {
            d.state = kEscapeStart;
        } else if (in(byte, 0x21, 0x7E)) {
            d.output = false;
            d.leading = static_cast<std::uint8_t>(byte);
            d.state = kTrailByte;
        } else if (byte == kEnd) {
            return Step::finished;
        } else {
            d.output = false;
            w.error();
        }
        return Step::more;
    case kTrailByte:
        if (byte == 0x1B) {
            // The escape cuts the pair short: the lead byte is an error, yet the escape itself
            // still counts.
            d.state = kEscapeStart;
            w.error();
        } else if (in(byte, 0x21, 0x7E)) {
            d.state = kLeadByte;
            // The same table as in EUC-JP, reached with seven-bit bytes: 24 22 gives 3 * 94 + 1 =
            // 283.
            const char32_t c = lookup(jis0208_index, jis0208_first, jis0208_size, (d.leading - 0x21) * 94 + byte - 0x21);
            c == 0 ? w.error() : w.code_point(c);
        } else {
            // After the end of the text the step is called again, now in kLeadByte, where it
            // finishes.
            d.state = kLeadByte;  // the end of the text included
            w.error();
        }
        return Step::more;
    case kEscapeStart:
        if (byte == 0x24 || byte == 0x28) {
            d.leading = static_cast<std::uint8_t>(byte);
            d.state = kEscape;
            return Step::more;
        }
        // The escape byte alone is the error; what follows is read in the former character set.
        // kEnd does not fit in the queue of bytes and needs no place there, as run() passes it
        // again.
        if (byte != kEnd) restore(d, {byte});
        d.output = false;
        d.state = d.output_state;
        w.error();
        return Step::more;
    case kEscape: {
        const int leading = d.leading;
        d.leading = 0;
        // The known escapes are ESC followed by ( B, ( J, ( I, $ @ or $ B.
        int state = -1;
        if (leading == 0x28 && byte == 0x42) state = kAscii;
        if (leading == 0x28 && byte == 0x4A) state = kRoman;
        if (leading == 0x28 && byte == 0x49) state = kKatakana;
        if (leading == 0x24 && (byte == 0x40 || byte == 0x42)) state = kLeadByte;
        if (state >= 0) {
            d.state = d.output_state = static_cast<std::uint8_t>(state);
            // Two escapes in a row with nothing between them are an error.
            const bool output = d.output;
            // For ESC $ B ESC ( B the first escape sets the flag, and the second finds it still
            // set and writes U+FFFD. The switch takes effect all the same.
            d.output = true;
            if (output) w.error();
            return Step::more;
        }
        if (byte == kEnd)
            restore(d, {leading});
        else
            restore(d, {leading, byte});
        // The bytes after ESC come back as text: in ASCII, ESC ( X gives U+FFFD and then (X.
        d.output = false;
        d.state = d.output_state;
        w.error();
        return Step::more;
    }
    }
    return Step::finished;  // not reached: the states are all above
}

std::size_t fast_iso_2022_jp(Decoder& d, const unsigned char* p, std::size_t n, Writer& w) {
    // Only in this state do bytes stand for themselves; in the others the same values are
    // katakana, halves of pairs or parts of an escape.
    if (d.state != kAscii) return 0;
    std::size_t k = 0;
    while (k < n && p[k] < 0x80 && p[k] != 0x1B && p[k] != 0x0E && p[k] != 0x0F) ++k;
    // The step would have cleared the flag for these bytes. Left set, it would turn the next
    // escape into an error; with k at 0 nothing has come between the escapes, so it must stay.
    if (k > 0) d.output = false;
    w.bytes(p, k);
    return k;
}

// ---- Shift_JIS ----

Step step_shift_jis(Decoder& d, int byte, Writer& w) {
    if (byte == kEnd) return end_of_lead(d, w);
    if (d.leading != 0) {
        const int leading = d.leading;
        d.leading = 0;
        int pointer = -1;
        const int offset = byte < 0x7F ? 0x40 : 0x41;
        // The lead bytes are in two blocks as well: 0x9F gives 30 and 0xE0 gives 31. A lead has
        // 188 trail bytes.
        const int leading_offset = leading < 0xA0 ? 0x81 : 0xC1;
        if (in(byte, 0x40, 0x7E) || in(byte, 0x80, 0xFC)) pointer = (leading - leading_offset) * 188 + byte - offset;
        // The user-defined area of the Windows code page.
        if (in(pointer, 8836, 10715)) {
            w.code_point(static_cast<char32_t>(0xE000 - 8836 + pointer));
            return Step::more;
        }
        const char32_t c = pointer < 0 ? 0 : lookup(jis0208_index, jis0208_first, jis0208_size, pointer);
        return end_of_pair(d, c, byte, w);
    }
    // 0x80 stands for U+0080, which takes two bytes in UTF-8, so this goes through code_point()
    // and not byte().
    if (byte <= 0x80)
        w.code_point(static_cast<char32_t>(byte));
    else if (in(byte, 0xA1, 0xDF))
        w.code_point(static_cast<char32_t>(0xFF61 - 0xA1 + byte));
    else if (in(byte, 0x81, 0x9F) || in(byte, 0xE0, 0xFC))
        d.leading = static_cast<std::uint8_t>(byte);
    else
        w.error();
    return Step::more;
}

// ---- EUC-KR ----

Step step_euc_kr(Decoder& d, int byte, Writer& w) {
    if (byte == kEnd) return end_of_lead(d, w);
    if (d.leading != 0) {
        const int leading = d.leading;
        d.leading = 0;
        char32_t c = 0;
        // The trail bytes are taken as one block of 190, with no hole to close: B0 A1 gives 47 *
        // 190 + 96 = 9026. Unassigned places within it are left to the table.
        if (in(byte, 0x41, 0xFE)) c = lookup(euc_kr_index, euc_kr_first, euc_kr_size, (leading - 0x81) * 190 + (byte - 0x41));
        return end_of_pair(d, c, byte, w);
    }
    return ascii_or_lead(d, byte, w);
}

// ---- UTF-16BE and UTF-16LE ----

template <bool big_endian>
Step step_utf16(Decoder& d, int byte, Writer& w) {
    // Half a unit and a high surrogate may both be held here; together they are still one error.
    if (byte == kEnd) return end_of_text(d, d.has_leading || d.surrogate != 0, w);
    // A flag of its own is needed because 0 is a valid first byte of a unit.
    if (!d.has_leading) {
        d.leading = static_cast<std::uint8_t>(byte);
        d.has_leading = true;
        return Step::more;
    }
    const int unit = big_endian ? (d.leading << 8) + byte : (byte << 8) + d.leading;
    d.has_leading = false;
    if (d.surrogate != 0) {
        const int leading = d.surrogate;
        d.surrogate = 0;
        if (in(unit, 0xDC00, 0xDFFF)) {
            // Each surrogate brings ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            w.code_point(static_cast<char32_t>(0x10000 + ((leading - 0xD800) << 10) + (unit - 0xDC00)));
            return Step::more;
        }
        // The unit is read again on its own.
        const int high = unit >> 8, low = unit & 0xFF;
        // Both bytes go back in input order so that they form the same unit again. It may be an
        // ordinary character or another high surrogate.
        big_endian ? restore(d, {high, low}) : restore(d, {low, high});
        w.error();
        return Step::more;
    }
    if (in(unit, 0xD800, 0xDBFF))
        d.surrogate = static_cast<std::uint16_t>(unit);
    else if (in(unit, 0xDC00, 0xDFFF))
        w.error();
    else
        w.code_point(static_cast<char32_t>(unit));
    return Step::more;
}

template <bool big_endian>
std::size_t fast_utf16(Decoder& d, const unsigned char* p, std::size_t n, Writer& w) {
    // Starts only on a unit boundary; in the middle of a unit it would pair the wrong bytes.
    if (d.has_leading || d.surrogate != 0) return 0;
    std::size_t k = 0;
    // An odd last byte is left for the step, which holds it until the next chunk.
    for (; k + 2 <= n; k += 2) {
        const char32_t unit = big_endian ? static_cast<char32_t>((p[k] << 8) | p[k + 1])
                                         : static_cast<char32_t>((p[k + 1] << 8) | p[k]);
        // The step takes the first byte of the surrogate, and has_leading then keeps this path out
        // until the unit is whole.
        if (unit >= 0xD800 && unit <= 0xDFFF) break;
        w.code_point(unit);
    }
    return k;
}

// ---- the loop every stateful decoder runs in ----

using StepFn = Step (*)(Decoder&, int, Writer&);
using FastFn = std::size_t (*)(Decoder&, const unsigned char*, std::size_t, Writer&);

// Bytes given back come first; then the fast path takes what it can in bulk
// and the step the one byte after it.
template <StepFn step, FastFn fast>
void run(Decoder& d, std::span<const unsigned char> input, bool last, Writer& w) {
    const unsigned char* p = input.data();
    const std::size_t n = input.size();
    std::size_t i = 0;
    for (;;) {
        if (d.queued != 0) {
            // The queue is emptied before any new input is read, which keeps the bytes in order.
            step(d, take_queued(d), w);
            continue;
        }
        if (i == n) break;
        // This may take nothing, but the step below consumes a byte, so the loop still moves
        // forward.
        i += fast(d, p + i, n - i, w);
        if (i == n) break;
        step(d, p[i++], w);
    }
    // The queue is empty at this point; an unfinished character waits in `d` for the next chunk.
    if (!last) return;
    for (;;) {
        while (d.queued != 0) step(d, take_queued(d), w);
        // The end can itself put bytes back: a text that ends in ESC ( gives U+FFFD and then the
        // bracket. Hence the queue is drained again before each kEnd.
        if (step(d, kEnd, w) == Step::finished) break;
    }
    d = make_decoder(d.encoding);
}

// ---- the single-byte encodings and x-user-defined ----

// Each byte's UTF-8 in a single-byte encoding: up to three bytes and their
// count, stored four at a time (the next character overwrites the fourth). A
// byte without a code point holds U+FFFD.
struct Utf8Form {
    char bytes[3];
    std::uint8_t size;
};

constexpr Utf8Form utf8_form(char32_t c) {
    if (c == 0) c = 0xFFFD;
    // There is no branch for ASCII or for four bytes, so this holds for code points from 0x80 to
    // 0xFFFF.
    if (c < 0x800) return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
    return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))},
            3};
}

// The single-byte encodings' place among their tables.
constexpr std::size_t single_byte_number(Charset e) {
    // Relies on the single-byte charsets being consecutive in the enum and in the order of
    // single_byte_indexes.
    return static_cast<std::size_t>(e) - static_cast<std::size_t>(first_single_byte);
}
constexpr std::size_t kSingleByteCount = single_byte_number(last_single_byte) + 1;

using Utf8Forms = std::array<Utf8Form, 256>;

constexpr auto make_form_tables() {
    std::array<Utf8Forms, kSingleByteCount> tables{};
    for (std::size_t e = 0; e < kSingleByteCount; ++e) {
        for (std::size_t b = 0; b < 128; ++b) tables[e][b] = {{static_cast<char>(b), 0, 0}, 1};
        // The source tables cover the upper half only, so byte 0x80 is entry 0.
        for (std::size_t b = 128; b < 256; ++b) tables[e][b] = utf8_form(single_byte_indexes[e][b - 128]);
    }
    return tables;
}
constexpr auto kFormTables = make_form_tables();
constexpr const Utf8Forms& kWindows1252 = kFormTables[single_byte_number(Charset::windows_1252)];
// A table out of step with the enum would show up here at compile time.
static_assert(kWindows1252[0x80].size == 3 && kWindows1252[0x80].bytes[0] == '\xE2' && kWindows1252[0x80].bytes[1] == '\x82' &&
                  kWindows1252[0x80].bytes[2] == '\xAC',
              "windows-1252's 0x80 is the euro sign, E2 82 AC");
static_assert(kWindows1252[0x81].size == 2 && kWindows1252[0x81].bytes[0] == '\xC2' && kWindows1252[0x81].bytes[1] == '\x81',
              "windows-1252's 0x81 is U+0081");
static_assert(kWindows1252['A'].size == 1 && kWindows1252['A'].bytes[0] == 'A' && kWindows1252[0].size == 1 &&
                  kWindows1252[0].bytes[0] == 0,
              "ASCII is itself");

void decode_single_byte(const Utf8Forms& table, std::span<const unsigned char> input, Writer& w) {
    const unsigned char* p = input.data();
    const std::size_t n = input.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t k = ascii_prefix(p + i, n - i);
        w.bytes(p + i, k);
        i += k;
        // Up to 64 bytes by the table, with room for the widest form of each
        // and the fourth byte of the last, before scanning for ASCII again.
        const std::size_t stop = n - i > 64 ? i + 64 : n;
        // At most 3 * 64 + 1 = 193 bytes, well within the buffer. When the ASCII run reached the
        // end of the input nothing is stored, and commit() leaves the length as it was.
        char* o = w.reserve(3 * (stop - i) + 1);
        for (; i < stop; ++i) {
            const Utf8Form& f = table[p[i]];
            // Copying a fixed four bytes avoids a branch on the size; `o` advances by the real
            // size, so the surplus is overwritten or left uncommitted.
            std::memcpy(o, &f, 4);
            o += f.size;
        }
        w.commit(o);
    }
}

void decode_x_user_defined(std::span<const unsigned char> input, Writer& w) {
    // The upper half maps to U+F780 to U+F7FF. No state is kept, so chunks need no special care.
    for (const unsigned char b : input)
        b < 0x80 ? w.byte(b) : w.code_point(static_cast<char32_t>(0xF780 + b - 0x80));
}

void decode_with(Decoder& d, std::span<const unsigned char> in, bool last, Writer& w) {
    const Charset e = d.encoding;
    if (e >= first_single_byte && e <= last_single_byte) {
        // A byte is a whole character here, so nothing can be cut off and `last` does not matter.
        decode_single_byte(kFormTables[single_byte_number(e)], in, w);
        return;
    }
    switch (e) {
    case Charset::utf_8: run<step_utf8, fast_utf8>(d, in, last, w); break;
    case Charset::gbk:
    case Charset::gb18030: run<step_gb18030, fast_gb18030>(d, in, last, w); break;
    case Charset::big5: run<step_big5, fast_ascii_when_idle>(d, in, last, w); break;
    case Charset::euc_jp: run<step_euc_jp, fast_ascii_when_idle>(d, in, last, w); break;
    case Charset::iso_2022_jp: run<step_iso_2022_jp, fast_iso_2022_jp>(d, in, last, w); break;
    case Charset::shift_jis: run<step_shift_jis, fast_ascii_when_idle>(d, in, last, w); break;
    case Charset::euc_kr: run<step_euc_kr, fast_ascii_when_idle>(d, in, last, w); break;
    case Charset::utf_16be: run<step_utf16<true>, fast_utf16<true>>(d, in, last, w); break;
    case Charset::utf_16le: run<step_utf16<false>, fast_utf16<false>>(d, in, last, w); break;
    case Charset::x_user_defined: decode_x_user_defined(in, w); break;
    case Charset::replacement:
        // The whole text is one error, however long; an empty one is none.
        if (!d.done && !in.empty()) {
            w.error();
            // Remembered across chunks, so that a text in several pieces still gives a single
            // U+FFFD.
            d.done = true;
        }
        if (last) d = make_decoder(e);
        break;
    default: break;  // the single-byte encodings, above
    }
}

// `out` must be the type the function casts to, so decode() pairs each function with its own
// output.
void append_to_string(void* out, const char* data, std::size_t size) { static_cast<std::string*>(out)->append(data, size); }
void append_to_buffer(void* out, const char* data, std::size_t size) { put(*static_cast<ByteBuffer*>(out), data, size); }

}  // namespace

void decode(Decoder& d, std::span<const unsigned char> in, bool last, std::string& out) {
    Writer w(append_to_string, &out);
    // Text is added to what `out` already holds, and the Writer's destructor delivers the rest on
    // return.
    decode_with(d, in, last, w);
}

void decode(Decoder& d, std::span<const unsigned char> in, bool last, ByteBuffer& out) {
    Writer w(append_to_buffer, &out);
    decode_with(d, in, last, w);
}

bool holds_nothing(const Decoder& d) {
    // The character set ISO-2022-JP has switched to is not considered, so true does not mean that
    // ASCII bytes stand for themselves.
    return d.queued == 0 && d.needed == 0 && d.leading == 0 && d.second == 0 && d.third == 0 && !d.has_leading &&
           d.surrogate == 0;
}

std::size_t passthrough_prefix(const Decoder& d, std::span<const unsigned char> in) {
    // With a character half read, the first bytes belong to it and cannot be copied as they are.
    if (!holds_nothing(d)) return 0;
    switch (d.encoding) {
    case Charset::utf_8: return valid_utf8_prefix(in.data(), in.size());
    // Their state outlasts an ASCII byte, or they have no ASCII bytes.
    case Charset::iso_2022_jp:
    case Charset::utf_16be:
    case Charset::utf_16le:
    case Charset::replacement: return 0;
    // With nothing held, these encodings read an ASCII byte as itself and keep no trace of it, so
    // the decoder need not see the prefix.
    default: return ascii_prefix(in.data(), in.size());
    }
}

}  // namespace txtsieve
