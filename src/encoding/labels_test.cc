/*
 * Checks the label lookup from three sides: chosen spellings against canonical names, strings that
 * must find nothing, and the whole table read back in upper case. The last walks charset_labels
 * itself, so a new row is covered without a change here.
 */
#include "encoding/labels.h"

#include <gtest/gtest.h>

#include <string>

namespace txtsieve {
namespace {

TEST(Labels, NameTheirEncodingInAnyCaseWithWhiteSpaceAround) {
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"utf-8", "UTF-8"},
        {"UTF8", "UTF-8"},
        {" \t\n\f\rUnicode-1-1-UTF-8\r\n ", "UTF-8"},
        // The Latin-1 and ASCII labels all read as windows-1252.
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"ascii", "windows-1252"},
        {"US-ASCII", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"iso-8859-11", "windows-874"},
        {"euc-kr", "EUC-KR"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"windows-949", "EUC-KR"},
        {"gb2312", "GBK"},
        {"GB18030", "gb18030"},
        {"big5-hkscs", "Big5"},
        {"sjis", "Shift_JIS"},
        {"iso-8859-8-i", "ISO-8859-8-I"},
        {"utf-16", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"x-user-defined", "x-user-defined"},
        // Encodings a page could misuse against a reader are one error each.
        {"iso-2022-kr", "replacement"},
        {"HZ-GB-2312", "replacement"},
        {"replacement", "replacement"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto e = charset_for_label(c.label);
        // Stops the test before an empty result is dereferenced below; the trace names the label
        // that failed.
        ASSERT_TRUE(e);
        EXPECT_EQ(charset_name(*e), c.name);
    }
}

TEST(Labels, UnknownLabelsNameNothing) {
    // The vertical tab and the no-break space (C2 A0) are not among the five trimmed characters,
    // so they stay and spoil the match. The long label has 47 bytes, over the limit of 31, and is
    // turned away before the copy.
    for (const char* label : {"", " \t ", "utf-7", "latin-1", "utf 8", "\vutf-8", "utf-8\xC2\xA0", "x-foo",
                              "iso-8859-1:1987-and-more-than-the-longest-label", "utf-8;", "\"utf-8\"", "iso-8859-12"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(charset_for_label(label));
    }
}

TEST(Labels, EveryLabelInTheTableIsFoundAgainInUpperCase) {
    for (const CharsetLabel& row : charset_labels) {
        std::string upper(row.label);
        // Only letters change; digits and punctuation must stay as the table has them.
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        EXPECT_EQ(charset_for_label(upper), row.encoding) << row.label;
    }
}

}  // namespace
}  // namespace txtsieve
