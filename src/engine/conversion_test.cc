/*
 * Holds validate() to one expected error for each faulty conversion, and set_output_encoding() to
 * its effect on decoding. Cases start from a default Conversion, which means the old rules, or
 * from layout(), and change only the fields that matter. A table pairs each with the error wanted,
 * so a new rule needs a conversion and a row.
 */
#include "engine/conversion.h"

#include <gtest/gtest.h>

namespace txtsieve {
namespace {

// The least that validate() accepts for the layout. Switching the pipeline alone would leave utf8
// false and give code_page_needs_old_rules.
Conversion layout() {
    Conversion c;
    c.pipeline = Pipeline::layout;
    c.utf8 = c.decode = true;
    return c;
}

// Each rule on its own, and the first of several wins in the enum's order,
// which is the order the command's usage errors come in.
TEST(ConversionDescription, ValidateNamesTheFirstThingWrong) {
    struct Case {
        const char* what;
        Conversion c;
        ConversionError want;
    };
    Conversion crlf_old;
    crlf_old.crlf = true;
    Conversion base_old;
    base_old.base_url = "https://example.com/";
    Conversion both_old = crlf_old;
    both_old.base_url = "https://example.com/";
    Conversion code_page_layout = layout();
    code_page_layout.utf8 = false;
    code_page_layout.decode = false;  // a code page also stops decoding: the code page is named first
    Conversion no_decoding_layout = layout();
    no_decoding_layout.decode = false;
    // Under the old rules the layout's checks on utf8 and decode do not apply, so the encoding is
    // the first thing refused.
    Conversion encoding_undecoded;
    encoding_undecoded.utf8 = true;
    encoding_undecoded.input_encoding = Charset::windows_1252;
    Conversion encoding_decoded = encoding_undecoded;
    encoding_decoded.decode = true;
    // Format and main keep their defaults because references are refused with Markdown and with
    // main, and a width with Markdown. kMaxWidth itself is still in range.
    Conversion layout_all = layout();
    layout_all.crlf = true;
    layout_all.base_url = "https://example.com/";
    layout_all.input_encoding = Charset::utf_8;
    layout_all.width = kMaxWidth;
    layout_all.references = true;
    Conversion references_old;
    references_old.references = true;
    // Width stays 0, since a width with Markdown is checked earlier and would hide the references
    // error.
    Conversion references_markdown = layout();
    references_markdown.references = true;
    references_markdown.format = Format::markdown;
    Conversion references_main = layout();
    references_main.references = true;
    references_main.main = true;
    // 72 is within range, so only the pipeline can be at fault.
    Conversion width_old;
    width_old.width = 72;
    Conversion width_negative = layout();
    width_negative.width = -1;
    // One past the limit, 10001, where layout_all passes with 10000.
    Conversion width_over = layout();
    width_over.width = kMaxWidth + 1;
    const Case cases[] = {
        {"a width under the old rules", width_old, ConversionError::width_needs_layout},
        {"a negative width", width_negative, ConversionError::width_out_of_range},
        {"a width past the widest", width_over, ConversionError::width_out_of_range},
        {"references under the old rules", references_old, ConversionError::references_needs_layout},
        {"references in Markdown", references_markdown, ConversionError::references_with_markdown},
        {"references of the main content", references_main, ConversionError::references_with_main},
        {"the old rules' default", Conversion{}, ConversionError::none},
        {"the layout's", layout(), ConversionError::none},
        {"the layout with everything it takes", layout_all, ConversionError::none},
        {"CR LF under the old rules", crlf_old, ConversionError::crlf_needs_layout},
        {"a base URL under the old rules", base_old, ConversionError::base_url_needs_layout},
        {"both: CR LF first", both_old, ConversionError::crlf_needs_layout},
        {"a code page under the layout", code_page_layout, ConversionError::code_page_needs_old_rules},
        {"no decoding under the layout", no_decoding_layout, ConversionError::no_decoding_needs_old_rules},
        {"an encoding without decoding", encoding_undecoded, ConversionError::input_encoding_needs_decoding},
        {"an encoding with decoding", encoding_decoded, ConversionError::none},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the trace says which row failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validate(c.c), c.want);
    }
}

// Decoding is into UTF-8 alone: a code page stops it, and UTF-8 again does
// not bring it back (the front end decides that from its own options).
TEST(ConversionDescription, AnOutputCodePageStopsDecoding) {
    // Starting with utf8 and decode both true shows that the call below clears them; in a default
    // Conversion they are false already.
    Conversion c = layout();
    c.pipeline = Pipeline::old_rules;
    set_output_encoding(c, false, 850);
    EXPECT_FALSE(c.utf8);
    EXPECT_FALSE(c.decode);
    EXPECT_EQ(c.code_page, 850u);
    // decode becomes false && true, which stays false.
    set_output_encoding(c, true, 0);
    EXPECT_TRUE(c.utf8);
    EXPECT_FALSE(c.decode);
}

}  // namespace
}  // namespace txtsieve
