/*
 * Joins up to 399 random draws, most of them markup fragments, into one page, taking all chance
 * from the caller's generator.
 */
#pragma once

// Random pages, dense in everything the passes treat specially.

#include <random>
#include <string>

namespace txtsieve::testing {

inline std::string random_page(std::mt19937& rng) {
    static const char* const pieces[] = {
        "<p>", "</P>", "<br>", "<BR/>", "</td>", "<tr>", "</h3>", "<!--", "-->", "- ->", "-", ">", "<", "<!", "<!-",
        "<a href=\"x\">", "<A HREF=y\r\n>", "&amp;", "&lt", "&#233;", "&#x0E9;", "&#xzz;", "&#", "&", ";", "&copy;",
        "&frac34", "&#173;", "&Yuml;", "&abcdefghijkl;", "\r\n", "\n", "\r", " ", "\t", "\v", "\x1a", "" /* a NUL byte */,
        "\xa0", "\xff", "text", "w", "0", "x", "<script>", "</script >", "<STYLE a>", "</style>", "</scr", "</",
    };
    std::string page;
    const int count = static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
        // The three numbers past the table choose a long run (the first) or one raw byte (the
        // other two).
        const auto pick = static_cast<std::size_t>(rng() % (std::size(pieces) + 3));
        if (pick < std::size(pieces)) {
            const char* piece = pieces[pick];
            // The empty entry stands for a zero byte, which a C string could not carry.
            page += *piece ? std::string(piece) : std::string(1, '\0');
        } else if (pick == std::size(pieces)) {
            // 10225 to 10244 bytes, on both sides of the reference's limits of 10234, 10237 and
            // 10238.
            page += std::string(10225 + rng() % 20, "a-\n"[rng() % 3]);  // around the length limits
        } else {
            page.push_back(static_cast<char>(rng()));
        }
    }
    return page;
}

}  // namespace txtsieve::testing
