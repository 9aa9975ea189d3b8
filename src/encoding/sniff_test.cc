/*
 * Runs small pages through sniff and compares the result with a table of expectations, then calls
 * prescan directly at the edge of its window. Each row gives a page, what the caller claims and
 * whether the page is complete. The source is compared along with the encoding because several
 * routes end in the same one: UTF-8 can come from a mark, a declaration or the validity check.
 */
#include "encoding/sniff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "encoding/labels.h"

namespace txtsieve {
namespace {

// The span borrows the string's bytes, so the string must outlive the call that reads them. The
// length comes from the view, which lets pages hold zero bytes.
std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The filler has no '<' to start markup and is one-byte UTF-8, so it moves what follows by exactly
// n bytes without affecting the outcome.
std::string padding(std::size_t n) { return std::string(n, 'x'); }

// The defaults describe a complete page settled by its <meta>, with no caller and no mark, so such
// a row needs only its first three fields.
struct Case {
    std::string name;
    std::string page;
    std::string_view expected;  // an encoding name; "" for undecided
    SniffSource source = SniffSource::meta;
    const char* caller = nullptr;
    bool at_end = true;
    int bom_size = 0;
};

TEST(Sniff, FindsTheEncodingInOrder) {
    using S = SniffSource;
    // This comes to 2,007 bytes, which puts a declaration after it beyond 1,024 bytes but well
    // inside the 65,536 of the window.
    const std::string kLong = "<!--" + padding(2000) + "-->";
    // Pages with zero bytes pass an explicit length, since a plain literal would end at the first
    // one. The rows at the window's edge depend on exact counts. With kSniffWindow - 3 bytes of
    // padding, F0 9F 98 falls inside; the check completes it with 80 to a valid character, so the
    // page stays UTF-8. With kSniffWindow - 2, E0 80 falls inside, and no valid character starts
    // that way, so the page falls back to windows-1252.
    const Case cases[] = {
        // A byte-order mark beats everything and is left out of the text.
        {"UTF-8 mark", "\xEF\xBB\xBF<meta charset=euc-kr>", "UTF-8", S::bom, nullptr, true, 3},
        {"UTF-16LE mark", std::string("\xFF\xFE<\0", 4), "UTF-16LE", S::bom, nullptr, true, 2},
        {"UTF-16BE mark", std::string("\xFE\xFF\0<", 4), "UTF-16BE", S::bom, nullptr, true, 2},
        {"mark beats the caller", "\xEF\xBB\xBFx", "UTF-8", S::bom, "windows-1252", true, 3},
        {"half a mark, more to come", "\xEF\xBB", "", S::fallback, nullptr, false},
        {"half a mark at the end", "\xEF\xBB", "windows-1252", S::fallback},
        {"no mark, more to come", "\xFE", "", S::fallback, "utf-8", false},
        // The caller's encoding beats a declaration.
        {"caller", "<meta charset=euc-kr>", "ISO-8859-2", S::caller, "latin2"},
        {"caller, a mark still possible", "", "", S::caller, "big5", false},
        {"caller, before the rest came", "<p>", "Big5", S::caller, "big5", false},
        // <meta charset>, in its spellings.
        {"charset", "<meta charset=euc-kr>", "EUC-KR"},
        {"charset, double quotes", "<html><head><meta charset=\"Shift_JIS\"></head>", "Shift_JIS"},
        {"charset, single quotes", "<meta charset='koi8-r'>", "KOI8-R"},
        {"charset, upper case and spaces", "<META  CHARSET = \" ISO-8859-5 \" >", "ISO-8859-5"},
        {"charset after a slash", "<meta/charset=gbk>", "GBK"},
        {"a slash ends no unquoted value", "<meta charset=gbk/>", "UTF-8", S::utf8},
        {"charset among others", "<meta name=x lang=en charset=big5 content=y>", "Big5"},
        // <meta http-equiv content>: the pragma is needed, in either order.
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", "windows-1252"},
        {"content first", "<meta content='text/html;charset=EUC-JP' http-equiv='content-type'>", "EUC-JP"},
        {"content without the pragma", "<meta content=\"text/html; charset=euc-kr\">", "UTF-8", S::utf8},
        {"another pragma", "<meta http-equiv=refresh content=\"0; charset=euc-kr\">", "UTF-8", S::utf8},
        {"charset in quotes in content", "<meta http-equiv=content-type content=\"text/html; charset = 'big5' \">",
         "Big5"},
        {"charset= after a bare charset", "<meta http-equiv=content-type content=\"charset; charset=gb18030\">",
         "gb18030"},
        {"charset with a semicolon after", "<meta http-equiv=content-type content='charset=koi8-u;x'>", "KOI8-U"},
        {"unmatched quote", "<meta http-equiv=content-type content='charset=\"euc-kr'>", "UTF-8", S::utf8},
        // An attribute named twice counts once; a charset attribute beats content.
        {"charset twice", "<meta charset=euc-kr charset=big5>", "EUC-KR"},
        {"charset beats content", "<meta http-equiv=content-type content='charset=big5' charset=euc-kr>", "EUC-KR"},
        {"a bad charset spoils content", "<meta charset=bogus content='charset=big5' http-equiv=content-type>",
         "UTF-8", S::utf8},
        // What a declaration cannot mean.
        {"declared UTF-16", "<meta charset=utf-16le>", "UTF-8"},
        {"declared UTF-16BE", "<meta charset=\"UTF-16BE\">", "UTF-8"},
        {"declared x-user-defined", "<meta charset=x-user-defined>", "windows-1252"},
        {"declared replacement", "<meta charset=iso-2022-kr>", "replacement"},
        {"unknown label, then a known one", "<meta charset=foo><meta charset=euc-kr>", "EUC-KR"},
        {"unknown label alone", "<meta charset=utf-7>caf\xE9", "windows-1252", S::fallback},
        // Comments, other tags and quotes around a declaration.
        {"in a comment", "<!-- <meta charset=euc-kr> --><meta charset=big5>", "Big5"},
        {"the shortest comment", "<!--><meta charset=big5>", "Big5"},
        {"a comment of dashes", "<!---><meta charset=big5>", "Big5"},
        {"a comment never closed", "<!-- <meta charset=big5>", "UTF-8", S::utf8},
        {"in a quoted attribute", "<p title=\"<meta charset=big5>\"><meta charset=euc-kr>", "EUC-KR"},
        {"'>' in a quoted attribute", "<a href='>' <meta charset=big5>><meta charset=euc-kr>", "EUC-KR"},
        {"in an end tag", "</meta charset=big5><meta charset=euc-kr>", "EUC-KR"},
        {"in a doctype", "<!DOCTYPE html charset=big5><meta charset=euc-kr>", "EUC-KR"},
        {"in a processing instruction", "<?xml encoding=\"big5\"?><meta charset=euc-kr>", "EUC-KR"},
        {"no space after meta", "<metacharset=big5><meta charset=euc-kr>", "EUC-KR"},
        {"in script text", "<script>s = '<meta charset=big5>'</script>", "Big5"},
        {"a tag never closed", "<meta charset=euc-kr", "UTF-8", S::utf8},
        // How far the search and the UTF-8 check reach.
        {"past 1,024 bytes", kLong + "<meta charset=euc-kr>", "EUC-KR"},
        {"past 64 KiB", padding(kSniffWindow) + "<meta charset=euc-kr>caf\xE9", "UTF-8", S::utf8},
        {"cut by the window's end", padding(kSniffWindow - 10) + "<meta charset=euc-kr>", "UTF-8", S::utf8},
        {"short page, more to come", "<p>hello", "", S::fallback, nullptr, false},
        {"declaration before the rest came", "<meta charset=euc-kr><p>", "EUC-KR", S::meta, nullptr, false},
        {"a whole window, more to come", padding(kSniffWindow), "UTF-8", S::utf8, nullptr, false},
        {"valid UTF-8", "<p>caf\xC3\xA9 \xE2\x82\xAC", "UTF-8", S::utf8},
        {"invalid UTF-8", "<p>caf\xE9", "windows-1252", S::fallback},
        {"an empty page", "", "UTF-8", S::utf8},
        {"a character cut by the window", padding(kSniffWindow - 1) + "\xC3\xA9", "UTF-8", S::utf8},
        {"three bytes of four cut by the window", padding(kSniffWindow - 3) + "\xF0\x9F\x98\x80", "UTF-8", S::utf8},
        {"an invalid start cut by the window", padding(kSniffWindow - 2) + "\xE0\x80\x80", "windows-1252",
         S::fallback},
        {"a character cut by the page's end", "caf\xC3", "windows-1252", S::fallback},
        {"invalid bytes after the window", padding(kSniffWindow) + "\xE9", "UTF-8", S::utf8},
        // An XML declaration in UTF-16 without a mark.
        {"UTF-16LE XML declaration", std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE"},
        {"UTF-16BE XML declaration", std::string("\0<\0?\0x\0m\0l", 10), "UTF-16BE"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share the same assertions.
        SCOPED_TRACE(c.name);
        std::optional<Charset> caller;
        // The caller is written as a label and looked up like any other. A label the lookup does
        // not know would leave this empty, and the row would then run as if there were no caller.
        if (c.caller) caller = charset_for_label(c.caller);
        const Sniffed s = sniff(bytes(c.page), caller, c.at_end);
        // An undecided result is checked for that alone; the source and mark size in such a row
        // are not compared.
        if (c.expected.empty()) {
            EXPECT_FALSE(s.decided);
            continue;
        }
        // A row left undecided by mistake ends the whole test here, so the rows after it do not
        // run.
        ASSERT_TRUE(s.decided);
        EXPECT_EQ(charset_name(s.encoding), c.expected);
        EXPECT_EQ(s.source, c.source);
        EXPECT_EQ(s.bom_size, c.bom_size);
    }
}

// Places one declaration on each side of the limit, a single byte apart.
TEST(Sniff, PrescanReadsOnlyTheWindow) {
    const std::string early = "<meta charset=euc-kr>";
    EXPECT_EQ(prescan(bytes(early)), Charset::euc_kr);
    // The declaration is 21 bytes, so 65,515 bytes of padding make its '>' the last byte of the
    // window.
    const std::string late = padding(kSniffWindow - early.size()) + early;
    EXPECT_EQ(prescan(bytes(late)), Charset::euc_kr);
    // One more byte in front pushes the '>' out of the window. The attribute reader then runs out
    // inside the value, and the prescan gives up without a declaration.
    EXPECT_EQ(prescan(bytes("x" + late)), std::nullopt);
}

}  // namespace
}  // namespace txtsieve
