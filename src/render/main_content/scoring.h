#pragma once

// Which blocks of a page are its main content, from the recorded nodes
// alone (main_renderer.h): a scoring of candidate containers by the
// paragraphs below them (their text, commas, link density), the names of
// their class and id, their elements (main, article against nav, aside,
// footer) and roles; then, inside the chosen container, the boilerplate
// blocks dropped (navigation, comments, link lists). When nothing stands
// out, the whole page is kept.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "render/main_content/main_renderer.h"

namespace txtsieve::render {

/// What the class and id names of a block say: above 0 content, below
/// boilerplate (main_names.h holds the words); sets node::kComments where
/// they say comments.
std::int16_t name_weight(std::string_view names, std::uint8_t& marks);

struct MainChoice {
    bool whole = false;              // nothing stood out: the page is written whole
    std::vector<std::uint8_t> keep;  // else one flag a node: kept (1) or not (0)
};

MainChoice choose_main(std::span<const MainNode> nodes);

}  // namespace txtsieve::render
