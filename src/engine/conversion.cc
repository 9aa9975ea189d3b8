/*
 * Checks that a Conversion's fields fit together, and adjusts its output fields. validate() only
 * reads its argument and the two setters check nothing, so a conversion changed by them has to be
 * validated afterwards.
 */
#include "engine/conversion.h"

namespace txtsieve {

ConversionError validate(const Conversion& c) {
    const bool layout = c.pipeline == Pipeline::layout;
    if (c.crlf && !layout) return ConversionError::crlf_needs_layout;
    if (c.main && !layout) return ConversionError::main_needs_layout;
    if (c.format != Format::text && !layout) return ConversionError::format_needs_layout;
    if (!c.base_url.empty() && !layout) return ConversionError::base_url_needs_layout;
    if (c.width != 0 && !layout) return ConversionError::width_needs_layout;
    // A nonzero width under the old rules has already returned, so -1 gives width_needs_layout
    // there and width_out_of_range only under the layout.
    if (c.width < 0 || c.width > kMaxWidth) return ConversionError::width_out_of_range;
    if (c.width != 0 && c.format == Format::markdown) return ConversionError::width_with_markdown;
    if (c.references && !layout) return ConversionError::references_needs_layout;
    if (c.references && c.format == Format::markdown) return ConversionError::references_with_markdown;
    if (c.references && c.main) return ConversionError::references_with_main;
    if (layout && !c.utf8) return ConversionError::code_page_needs_old_rules;
    if (layout && !c.decode) return ConversionError::no_decoding_needs_old_rules;
    // The layout without decoding returned one line up, so this can fail only under the old rules.
    if (c.input_encoding && !c.decode) return ConversionError::input_encoding_needs_decoding;
    return ConversionError::none;
}

void set_output_encoding(Conversion& c, bool utf8, std::uint32_t code_page) {
    c.utf8 = utf8;
    c.code_page = code_page;
    c.decode = c.decode && utf8;
}

Conversion record_conversion(Conversion c) {
    // The parameter is a copy: the caller's conversion keeps its own settings.
    c.utf8 = true;
    c.lf = true;
    return c;
}

}  // namespace txtsieve
