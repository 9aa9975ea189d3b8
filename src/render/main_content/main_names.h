#pragma once

// The words of class and id names that tell a block's part in the page,
// found anywhere in a name, case aside. A name with a content word weighs
// +25, with a boilerplate word -25 (both: they cancel); "ad" and its kin
// only as a whole word of the name, since they hide inside so many others.

#include <cstdint>
#include <string_view>

namespace txtsieve::render {

struct NameWord {
    std::string_view word;  // lower-case
    std::int8_t kind;       // +1 content, -1 boilerplate, -2 comments (boilerplate too), 0 the end row
};

inline constexpr NameWord kNameWords[] = {
    {"article", 1},
    {"content", 1},
    {"entry", 1},
    {"post", 1},
    {"story", 1},
    {"text", 1},
    {"body", 1},
    {"main", 1},
    {"blog", 1},
    {"comment", -2},
    {"disqus", -2},
    {"respond", -2},
    {"reply", -2},
    {"share", -1},
    {"social", -1},
    {"sidebar", -1},
    {"footer", -1},
    {"nav", -1},
    {"menu", -1},
    {"breadcrumb", -1},
    {"related", -1},
    {"widget", -1},
    {"banner", -1},
    {"sponsor", -1},
    {"promo", -1},
    {"advert", -1},
    {"cookie", -1},
    {"consent", -1},
    {"newsletter", -1},
    {"subscri", -1},
    {"popup", -1},
    {"modal", -1},
    {"masthead", -1},
    {"outbrain", -1},
    {"taboola", -1},
    {"shoutbox", -1},
    {"skyscraper", -1},
    {"combx", -1},
    {"login", -1},
    {"signup", -1},
    {"pagination", -1},
    {"pager", -1},
    {"teaser", -1},
    {"recommend", -1},
    {"most-read", -1},
    {"popular", -1},
    {"toolbar", -1},
    {"kommentar", -2},
    {"coment", -2},
    {"author", -1},
    {"byline", -1},
    {"date", -1},
    {"meta", -1},
    {"tags", -1},
    {" ", 0},
};
static_assert(kNameWords[std::size(kNameWords) - 1].kind == 0, "the end row last");

// Whole words of a name only.
inline constexpr std::string_view kAdWords[] = {"ad", "ads", "advertisement", "adsbygoogle", "banner-ad", " "};
static_assert(kAdWords[std::size(kAdWords) - 1] == " ", "the end row last");

}  // namespace txtsieve::render
