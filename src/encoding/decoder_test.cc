#include "encoding/decoder.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/labels.h"
#include "encoding/utf8_scan.h"

namespace txtsieve {
namespace {

std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

bool valid_utf8(std::string_view s) {
    return valid_utf8_prefix(reinterpret_cast<const unsigned char*>(s.data()), s.size()) == s.size();
}

std::string decoded(Charset e, std::string_view in) {
    Decoder d = make_decoder(e);
    std::string out;
    decode(d, bytes(in), true, out);
    EXPECT_TRUE(valid_utf8(out)) << charset_name(e);
    return out;
}

// The same text given in pieces cut at `cuts` (ascending offsets).
std::string decoded_in_pieces(Charset e, std::string_view in, const std::vector<std::size_t>& cuts) {
    Decoder d = make_decoder(e);
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decode(d, bytes(in.substr(from, cut - from)), false, out);
        from = cut;
    }
    decode(d, bytes(in.substr(from)), true, out);
    return out;
}

std::string decoded_byte_by_byte(Charset e, std::string_view in) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < in.size(); ++i) cuts.push_back(i);
    return decoded_in_pieces(e, in, cuts);
}

// What the system's converter makes of `in`, from `from` to `to`, or nothing
// when it refuses some of it.
std::optional<std::string> iconv_convert(const char* from, const char* to, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "the system converter lacks " << from;
        return std::nullopt;
    }
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(op - out.data()));
    return out;
}
std::optional<std::string> iconv_to_utf8(const char* from, std::string_view in) {
    return iconv_convert(from, "UTF-8", in);
}

std::string hex(std::string_view s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// The first code point of some valid UTF-8.
char32_t first_code_point(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    if (b(0) < 0x80) return b(0);
    if (b(0) < 0xE0) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (b(0) < 0xF0) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// ---- single-byte encodings against the system's converter ----

struct Disagreement {
    std::string_view in;
    std::string_view ours;  // the standard's UTF-8; the system's converter says otherwise
};

struct SingleByteCase {
    Charset encoding;
    const char* iconv_name;
    // Bytes the standard maps to the C1 control of the same value, which the
    // system's converter refuses.
    std::string_view c1_bytes;
    std::vector<Disagreement> differ;
};

TEST(Decoder, SingleByteEncodingsAgreeWithTheSystemConverterSaveWhereListed) {
    const SingleByteCase cases[] = {
        {Charset::ibm866, "IBM866", "", {}},
        {Charset::iso_8859_2, "ISO-8859-2", "", {}},
        {Charset::iso_8859_3, "ISO-8859-3", "", {}},
        {Charset::iso_8859_4, "ISO-8859-4", "", {}},
        {Charset::iso_8859_5, "ISO-8859-5", "", {}},
        {Charset::iso_8859_6, "ISO-8859-6", "", {}},
        {Charset::iso_8859_7, "ISO-8859-7", "", {}},
        {Charset::iso_8859_8, "ISO-8859-8", "", {}},
        {Charset::iso_8859_8_i, "ISO-8859-8", "", {}},
        {Charset::iso_8859_10, "ISO-8859-10", "", {}},
        {Charset::iso_8859_13, "ISO-8859-13", "", {}},
        {Charset::iso_8859_14, "ISO-8859-14", "", {}},
        {Charset::iso_8859_15, "ISO-8859-15", "", {}},
        {Charset::iso_8859_16, "ISO-8859-16", "", {}},
        {Charset::koi8_r, "KOI8-R", "", {}},
        // The standard's KOI8-U has the Belarusian short u where the system's
        // has two box-drawing characters.
        {Charset::koi8_u, "KOI8-U", "", {{"\xAE", "\xD1\x9E"}, {"\xBE", "\xD0\x8E"}}},
        // U+2206 INCREMENT rather than U+0394, and the maker's logo in the
        // private use area at U+F8FF rather than U+E01E.
        {Charset::macintosh, "MACINTOSH", "", {{"\xC6", "\xE2\x88\x86"}, {"\xF0", "\xEF\xA3\xBF"}}},
        {Charset::windows_874, "CP874", "\x81\x82\x83\x84\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F", {}},
        {Charset::windows_1250, "CP1250", "\x81\x83\x88\x90\x98", {}},
        {Charset::windows_1251, "CP1251", "\x98", {}},
        {Charset::windows_1252, "CP1252", "\x81\x8D\x8F\x90\x9D", {}},
        {Charset::windows_1253, "CP1253", "\x81\x88\x8A\x8C\x8D\x8E\x8F\x90\x98\x9A\x9C\x9D\x9E\x9F", {}},
        {Charset::windows_1254, "CP1254", "\x81\x8D\x8E\x8F\x90\x9D\x9E", {}},
        // 0xCA is HEBREW POINT HOLAM HASER FOR VAV, which the system lacks.
        {Charset::windows_1255, "CP1255", "\x81\x8A\x8C\x8D\x8E\x8F\x90\x9A\x9C\x9D\x9E\x9F",
         {{"\xCA", "\xD6\xBA"}}},
        {Charset::windows_1256, "CP1256", "", {}},
        {Charset::windows_1257, "CP1257", "\x81\x83\x88\x8A\x8C\x90\x98\x9A\x9C\x9F", {}},
        {Charset::windows_1258, "CP1258", "\x81\x8A\x8D\x8E\x8F\x90\x9A\x9D\x9E", {}},
        // The euro sign where the system keeps the currency sign.
        {Charset::x_mac_cyrillic, "MAC-CYRILLIC", "", {{"\xFF", "\xE2\x82\xAC"}}},
    };
    for (const SingleByteCase& c : cases) {
        SCOPED_TRACE(charset_name(c.encoding));
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(b);
            const std::string in(1, static_cast<char>(b));
            const std::string ours = decoded(c.encoding, in);
            const Disagreement* listed = nullptr;
            for (const Disagreement& d : c.differ)
                if (d.in == in) listed = &d;
            if (listed) {
                EXPECT_EQ(ours, listed->ours);
                EXPECT_NE(iconv_to_utf8(c.iconv_name, in), ours);
            } else if (c.c1_bytes.find(static_cast<char>(b)) != std::string_view::npos) {
                EXPECT_EQ(ours, (std::string{static_cast<char>(0xC2), static_cast<char>(b)}));
                EXPECT_EQ(iconv_to_utf8(c.iconv_name, in), std::nullopt);
            } else {
                // A byte the system refuses has no code point: U+FFFD.
                EXPECT_EQ(ours, iconv_to_utf8(c.iconv_name, in).value_or(std::string(kFffd)));
            }
        }
    }
}

// ---- the double-byte encodings, every lead and trail byte ----

struct DoubleByteCase {
    Charset encoding;
    const char* iconv_name;
    int lead_low, lead_high;  // the leads compared with the system's converter
    // Pairs that decode where the system refuses them (its tables are older
    // or smaller).
    int only_ours;
    std::vector<Disagreement> differ;
};

TEST(Decoder, DoubleByteEncodingsAgreeWithTheSystemConverterSaveWhereListed) {
    const DoubleByteCase cases[] = {
        {Charset::euc_kr, "CP949", 0x81, 0xFE, 0, {}},
        // 63: a half-width katakana byte and 0x80, which is U+0080 here.
        {Charset::shift_jis, "CP932", 0x81, 0xFC, 63, {}},
        // gb18030 keeps the user-defined area and a few letters in the private
        // use area, where GB18030-2022 (the system's) moved them to their own
        // code points; 0xA3A0 is the ideographic space, as browsers read it.
        {Charset::gb18030, "GB18030", 0x81, 0xFE, 0,
         {{"\xA3\xA0", "\xE3\x80\x80"},
          {"\xFE\x51", "\xEE\xA0\x96"},
          {"\xFE\x52", "\xEE\xA0\x97"},
          {"\xFE\x53", "\xEE\xA0\x98"},
          {"\xFE\x6C", "\xEE\xA0\xB1"},
          {"\xFE\x76", "\xEE\xA0\xBB"},
          {"\xFE\x91", "\xEE\xA1\x95"}}},
        {Charset::gbk, "GB18030", 0x81, 0xFE, 0,
         {{"\xA3\xA0", "\xE3\x80\x80"},
          {"\xFE\x51", "\xEE\xA0\x96"},
          {"\xFE\x52", "\xEE\xA0\x97"},
          {"\xFE\x53", "\xEE\xA0\x98"},
          {"\xFE\x6C", "\xEE\xA0\xB1"},
          {"\xFE\x76", "\xEE\xA0\xBB"},
          {"\xFE\x91", "\xEE\xA1\x95"}}},
        // Big5 with the Hong Kong supplement as browsers read it: 131 pairs
        // more than the system's table, and the Windows forms of a few symbols.
        {Charset::big5, "BIG5-HKSCS", 0x81, 0xFE, 131,
         {{"\xA1\x45", "\xE2\x80\xA7"},
          {"\xA1\x4E", "\xEF\xB9\x91"},
          {"\xA1\xC2", "\xC2\xAF"},
          {"\xA1\xE3", "\xEF\xBD\x9E"},
          {"\xA1\xF2", "\xE2\x8A\x95"},
          {"\xA1\xF3", "\xE2\x8A\x99"},
          {"\xA2\x41", "\xE2\x88\x95"},
          {"\xA2\x42", "\xEF\xB9\xA8"},
          {"\xA2\x44", "\xEF\xBF\xA5"},
          {"\xA2\x46", "\xEF\xBF\xA0"},
          {"\xA2\x47", "\xEF\xBF\xA1"}}},
        // Rows 0xF5 and up are the user-defined area there and mostly
        // unassigned here (see the fixed cases); row 0xAD, the NEC symbols,
        // matches.
        {Charset::euc_jp, "EUC-JP-MS", 0xA1, 0xF4, 0, {}},
    };
    for (const DoubleByteCase& c : cases) {
        SCOPED_TRACE(charset_name(c.encoding));
        int agree = 0, only_ours = 0;
        for (int lead = c.lead_low; lead <= c.lead_high; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const std::string in{static_cast<char>(lead), static_cast<char>(trail)};
                SCOPED_TRACE(hex(in));
                const std::string ours = decoded(c.encoding, in);
                const std::optional<std::string> system = iconv_to_utf8(c.iconv_name, in);
                const Disagreement* listed = nullptr;
                for (const Disagreement& d : c.differ)
                    if (d.in == in) listed = &d;
                if (listed) {
                    EXPECT_EQ(ours, listed->ours);
                    EXPECT_TRUE(system && *system != ours);
                } else if (system) {
                    EXPECT_EQ(ours, *system);
                    ++agree;
                } else if (ours.find(kFffd) == std::string::npos) {
                    ++only_ours;
                }
            }
        }
        EXPECT_EQ(only_ours, c.only_ours);
        EXPECT_GT(agree, 6000);
    }
}

TEST(Decoder, Gb18030FourByteFormsAgreeWithTheSystemConverterSaveWhereListed) {
    // The first four leads hold the BMP's ranges; 0x90 and 0xE3 begin and end
    // the planes above it.
    int agree = 0;
    std::u32string only_ours;
    for (int b1 : {0x81, 0x82, 0x83, 0x84, 0x90, 0xE3}) {
        for (int b2 = 0x30; b2 <= 0x39; ++b2) {
            for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
                for (int b4 = 0x30; b4 <= 0x39; ++b4) {
                    const std::string in{static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                                         static_cast<char>(b4)};
                    const std::string ours = decoded(Charset::gb18030, in);
                    const std::optional<std::string> system = iconv_to_utf8("GB18030", in);
                    if (ours == system || (!system && ours == kFffd)) {
                        ++agree;
                    } else if (!system) {
                        only_ours += first_code_point(ours);
                    } else {
                        ADD_FAILURE() << hex(in) << ": " << hex(ours) << " against " << hex(system.value_or("none"));
                    }
                }
            }
        }
    }
    EXPECT_GT(agree, 70000);
    // GB18030-2022 gave these their two-byte forms and refuses the four-byte
    // ones, which the standard keeps.
    EXPECT_EQ(only_ours, U"\u9FB4\u9FB5\u9FB6\u9FB7\u9FB8\u9FB9\u9FBA\u9FBB"
                         U"\uFE10\uFE11\uFE12\uFE13\uFE14\uFE15\uFE16\uFE17\uFE18\uFE19");}

// ---- fixed cases: errors, the special pointers, the stateful encodings ----

struct Fixed {
    Charset encoding;
    std::string_view in;
    std::string_view out;
};

TEST(Decoder, FixedCases) {
    using E = Charset;
    using namespace std::string_view_literals;
    const Fixed cases[] = {
        // UTF-8: one U+FFFD for each maximal part of a character that cannot go on.
        {E::utf_8, "a\xC3\xA9z", "a\xC3\xA9z"},
        {E::utf_8, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {E::utf_8, "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a mark is the sniffer's to take off
        {E::utf_8, "\x80", "\xEF\xBF\xBD"},
        {E::utf_8, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::utf_8, "\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::utf_8, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::utf_8, "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::utf_8, "\xF1\x80\x80", "\xEF\xBF\xBD"},
        {E::utf_8, "\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        {E::utf_8, "\xF0\x9F\x98\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
        {E::utf_8, "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // UTF-16: pairs, lone halves, a byte left over.
        {E::utf_16le, "A\0\xE9\0"sv, "A\xC3\xA9"},
        {E::utf_16le, "\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},
        {E::utf_16le, "\x00\xD8" "A\0"sv, "\xEF\xBF\xBD" "A"},
        {E::utf_16le, "\x00\xDC"sv, "\xEF\xBF\xBD"},
        {E::utf_16le, "\x00\xD8"sv, "\xEF\xBF\xBD"},
        {E::utf_16le, "A", "\xEF\xBF\xBD"},
        {E::utf_16le, "\x00\xD8\x00\xD8\x00\xDC"sv, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {E::utf_16le, "\x00\xD8\x00"sv, "\xEF\xBF\xBD"},
        {E::utf_16be, "\0A\0\xE9"sv, "A\xC3\xA9"},
        {E::utf_16be, "\xD8\x3D\xDE\x00"sv, "\xF0\x9F\x98\x80"},
        {E::utf_16be, "\xD8\x00\x00" "A"sv, "\xEF\xBF\xBD" "A"},
        // gb18030: the euro sign, the ranges' edges, errors giving bytes back.
        {E::gb18030, "\x80", "\xE2\x82\xAC"},
        {E::gb18030, "\xFF", "\xEF\xBF\xBD"},
        {E::gb18030, "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
        {E::gb18030, "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},
        {E::gb18030, "\x84\x31\xA5\x30", "\xEF\xBF\xBD"},
        {E::gb18030, "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
        {E::gb18030, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
        {E::gb18030, "\xE3\x32\x9A\x36", "\xEF\xBF\xBD"},
        {E::gb18030, "\x81\x30\x81\x20", "\xEF\xBF\xBD" "0\xEF\xBF\xBD "},
        {E::gb18030, "\x81\x30\x20", "\xEF\xBF\xBD" "0 "},
        {E::gb18030, "\x81\x30\x81", "\xEF\xBF\xBD"},
        {E::gb18030, "\x81\x7F", "\xEF\xBF\xBD\x7F"},
        {E::gbk, "\x80\xA1\xA1", "\xE2\x82\xAC\xE3\x80\x80"},
        // Big5: the four pointers that are two code points, plane 2, errors.
        {E::big5, "\x88\x62\x88\x64", "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C"},
        {E::big5, "\x88\xA3\x88\xA5", "\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C"},
        {E::big5, "\x87\x40", "\xE4\x8F\xB0"},
        {E::big5, "\x87\x45", "\xF0\xA7\x89\xA7"},
        {E::big5, "\xA4\x40", "\xE4\xB8\x80"},
        {E::big5, "\x81\x41", "\xEF\xBF\xBD" "A"},
        {E::big5, "\xA4\x80", "\xEF\xBF\xBD"},  // 0x80 goes with the error: it is no ASCII byte
        {E::big5, "\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::big5, "\xA4", "\xEF\xBF\xBD"},
        // EUC-JP: half-width katakana, JIS X 0212, errors.
        {E::euc_jp, "\xA4\xA2", "\xE3\x81\x82"},
        {E::euc_jp, "\x8E\xA1\x8E\xDF", "\xEF\xBD\xA1\xEF\xBE\x9F"},
        {E::euc_jp, "\x8F\xA2\xAF", "\xCB\x98"},
        {E::euc_jp, "\x8E\x41", "\xEF\xBF\xBD" "A"},
        {E::euc_jp, "\x8F\xA2", "\xEF\xBF\xBD"},
        {E::euc_jp, "\x8F\xA2\x41", "\xEF\xBF\xBD" "A"},
        {E::euc_jp, "\xF9\xA1\xFC\xA1", "\xE7\xBA\x8A\xE9\x87\x97"},
        {E::euc_jp, "\xF5\xA1", "\xEF\xBF\xBD"},
        {E::euc_jp, "\x81", "\xEF\xBF\xBD"},
        // Shift_JIS: the user-defined area, half-width katakana, 0x80.
        {E::shift_jis, "\x82\xA0", "\xE3\x81\x82"},
        {E::shift_jis, "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97"},
        {E::shift_jis, "\xA1\xDF\x80", "\xEF\xBD\xA1\xEF\xBE\x9F\xC2\x80"},
        {E::shift_jis, "\x81\x20", "\xEF\xBF\xBD "},
        {E::shift_jis, "\xA0\xFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::shift_jis, "\x82", "\xEF\xBF\xBD"},
        // EUC-KR as Windows reads it (code page 949).
        {E::euc_kr, "\xB0\xA1\x81\x41", "\xEA\xB0\x80\xEA\xB0\x82"},
        {E::euc_kr, "\xB0 ", "\xEF\xBF\xBD "},
        {E::euc_kr, "\x80\xFF\xB0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // ISO-2022-JP: every escape, two escapes in a row, escapes cut short.
        {E::iso_2022_jp, "a\x1B$B\x24\x22\x1B(Bb", "a\xE3\x81\x82" "b"},
        {E::iso_2022_jp, "\x1B$@\x24\x22\x1B(B", "\xE3\x81\x82"},
        {E::iso_2022_jp, "\x1B(J\x5C\x7E\x1B(B\x5C", "\xC2\xA5\xE2\x80\xBE\\"},
        {E::iso_2022_jp, "\x1B(I\x21\x5F", "\xEF\xBD\xA1\xEF\xBE\x9F"},
        {E::iso_2022_jp, "\x1B$B\x1B(Bx", "\xEF\xBF\xBDx"},
        {E::iso_2022_jp, "\x1B$B\x24", "\xEF\xBF\xBD"},
        {E::iso_2022_jp, "\x1B$B\x24\x1B(B", "\xEF\xBF\xBD"},
        {E::iso_2022_jp, "\x1B", "\xEF\xBF\xBD"},
        {E::iso_2022_jp, "\x1B$", "\xEF\xBF\xBD$"},
        {E::iso_2022_jp, "\x1B(Z", "\xEF\xBF\xBD(Z"},
        {E::iso_2022_jp, "\x1B$B\x1B(", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // '(' read again as a lead
        {E::iso_2022_jp, "\x0E\x0F\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {E::iso_2022_jp, "\x1B(I\x60", "\xEF\xBF\xBD"},
        // The rest.
        {E::x_user_defined, "A\x80\xFF", "A\xEF\x9E\x80\xEF\x9F\xBF"},
        {E::replacement, "any text at all", "\xEF\xBF\xBD"},
        {E::replacement, "", ""},
        {E::windows_1252, "caf\xE9 \x80\x81\x9F", "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81\xC5\xB8"},
        {E::iso_8859_3, "\xA5", "\xEF\xBF\xBD"},
    };
    for (const Fixed& c : cases) {
        SCOPED_TRACE(std::string(charset_name(c.encoding)) + ": " + hex(c.in));
        EXPECT_EQ(hex(decoded(c.encoding, c.in)), hex(c.out));
        EXPECT_EQ(hex(decoded_byte_by_byte(c.encoding, c.in)), hex(c.out));
    }
}

// ---- splits ----

// A text in every encoding that can hold it, written by the system's
// converter, with a few invalid bytes after it.
struct Sample {
    Charset encoding;
    const char* iconv_name;
    std::string_view text;     // UTF-8
    std::string_view invalid;  // appended after the converted text
};

constexpr std::string_view kLatin = "Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9 \xE2\x82\xAC 5";
constexpr std::string_view kCjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E a \xEF\xBD\xB1\xE3\x81\x82";
constexpr std::string_view kKorean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEA\xB0\x82 x";
constexpr std::string_view kChinese = "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC \xC3\xA9 \xF0\xA0\x80\x80 \xE4\xB8\x82";
constexpr std::string_view kBig5Text = "\xE4\xB8\xAD\xE6\x96\x87 \xE4\xB8\x80 z";

TEST(Decoder, EverySplitGivesTheSameText) {
    const Sample samples[] = {
        {Charset::utf_8, "UTF-8", kChinese, "\xF0\x9F\x98 \xE2\x82 \xC3"},
        {Charset::utf_16le, "UTF-16LE", kChinese, "\x00\xD8"},
        {Charset::utf_16be, "UTF-16BE", kChinese, "\xDC\x00\x41"},
        {Charset::windows_1252, "CP1252", kLatin, "\x81"},
        {Charset::iso_8859_15, "ISO-8859-15", kLatin, ""},
        {Charset::gb18030, "GB18030", kChinese, "\x81\x30\x81"},
        {Charset::gbk, "GBK", "\xE4\xB8\xAD\xE6\x96\x87 \xE4\xB8\x82", "\x81"},
        {Charset::big5, "BIG5-HKSCS", kBig5Text, "\xA4"},
        {Charset::euc_jp, "EUC-JP", kCjk, "\x8F\xA2"},
        {Charset::shift_jis, "CP932", kCjk, "\x82"},
        {Charset::iso_2022_jp, "ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC a \xE3\x81\x82 b", "\x1B$"},
        {Charset::euc_kr, "CP949", kKorean, "\xB0"},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(charset_name(s.encoding));
        const std::optional<std::string> encoded = iconv_convert("UTF-8", s.iconv_name, s.text);
        ASSERT_TRUE(encoded);
        // The valid part reads back as the text it was written from.
        EXPECT_EQ(decoded(s.encoding, *encoded), s.text);
        const std::string in = *encoded + std::string(s.invalid);
        const std::string whole = decoded(s.encoding, in);
        for (std::size_t i = 0; i <= in.size(); ++i) {
            for (std::size_t j = i; j <= in.size(); ++j) {
                const std::string pieces = decoded_in_pieces(s.encoding, in, {i, j});
                if (pieces != whole) {
                    ADD_FAILURE() << "cut at " << i << " and " << j << ": " << hex(pieces) << "; whole: " << hex(whole);
                    break;
                }
            }
        }
        EXPECT_EQ(decoded_byte_by_byte(s.encoding, in), whole);
    }
}

TEST(Decoder, LongTextsGoThroughTheBulkPathsWhole) {
    // Runs longer than the writer's buffer, and characters across its edges.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += i % 7 == 0 ? "\xC3\xA9\xE4\xB8\xAD" : "abcdefghij";
    EXPECT_EQ(decoded(Charset::utf_8, text), text);
    EXPECT_EQ(decoded_in_pieces(Charset::utf_8, text, {4095, 4097, 9000}), text);
    for (const auto& [encoding, name] : {std::pair{Charset::gb18030, "GB18030"}, std::pair{Charset::euc_jp, "EUC-JP"},
                                         std::pair{Charset::utf_16le, "UTF-16LE"}}) {
        SCOPED_TRACE(charset_name(encoding));
        const std::optional<std::string> encoded = iconv_convert("UTF-8", name, text);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(decoded(encoding, *encoded), text);
        EXPECT_EQ(decoded_in_pieces(encoding, *encoded, {1, 4096, 4099, 20001}), text);
    }
    std::string high;
    for (int i = 0; i < 10000; ++i) high += static_cast<char>(0x80 + i % 128);
    const std::optional<std::string> system = iconv_to_utf8("KOI8-R", high);
    ASSERT_TRUE(system);
    EXPECT_EQ(decoded(Charset::koi8_r, high), *system);
}

TEST(Decoder, TheEndOfOneTextLeavesNothingForTheNext) {
    for (const Charset e : {Charset::utf_8, Charset::utf_16le, Charset::gb18030, Charset::big5, Charset::euc_jp,
                             Charset::shift_jis, Charset::euc_kr, Charset::iso_2022_jp, Charset::replacement}) {
        SCOPED_TRACE(charset_name(e));
        Decoder d = make_decoder(e);
        std::string first, second;
        const std::string_view cut = e == Charset::iso_2022_jp ? "\x1B$B\x24"
                                     : e == Charset::utf_16le  ? std::string_view("\x00", 1)
                                     : e == Charset::gb18030   ? "\x81\x30"
                                     : e == Charset::utf_8     ? "\xE3\x81"
                                                                : "\x82";
        decode(d, bytes(cut), true, first);
        EXPECT_EQ(first, kFffd);
        decode(d, bytes(e == Charset::utf_16le ? std::string_view("A\0", 2) : "A"), true, second);
        EXPECT_EQ(second, e == Charset::replacement ? kFffd : "A");
    }
}

}  // namespace
}  // namespace txtsieve
