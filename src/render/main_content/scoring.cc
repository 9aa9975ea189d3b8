#include "render/main_content/scoring.h"

#include <algorithm>
#include <array>

#include "render/main_content/main_names.h"

namespace txtsieve::render {
namespace {

using html::El;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A byte loop: the words are a few bytes long, too short for a call to memcmp.
bool starts_at(std::string_view s, std::size_t at, std::string_view word) {
    for (std::size_t j = 1; j < word.size(); ++j)
        if (s[at + j] != word[j]) return false;
    return true;
}

bool is_name_break(char c) { return c == ' ' || c == '-' || c == '_' || c == '\t' || c == '\n'; }

// --- The knobs, tuned by hand on the development set (the README gives the scores) ---
constexpr std::uint32_t kParagraphText = 25;  // own text that makes a block a paragraph
constexpr double kSiblingShare = 0.2;         // a sibling of the best kept at this share of its score
constexpr double kMinSibling = 10;
constexpr std::uint32_t kJoinText = 100;  // a block beside the way up from the best joins it with this much text
constexpr double kJoinLinks = 0.35;       // and links under this share of it
constexpr double kDenseLinks = 0.5;       // inside the kept, a block whose text is links past this share is dropped
constexpr double kDenserLinks = 0.2;      // or past the best's own share by this much
constexpr std::uint32_t kListLinks = 2;   // if it holds so many links, or one and less than
constexpr std::uint32_t kOwnWords = 80;   // so much text of its own: a sentence around a link stays
constexpr std::uint32_t kLongText = 50;   // after the last block with this much own text, nothing is kept
constexpr double kLongLinks = 0.3;        // and links under this share of it
// Names and elements drop a block only if it holds at most this share of
// the page's text: a page's wrapper may be named anything.
constexpr double kDroppedShare = 0.2;
constexpr double kMainRoleScore = 20;  // a candidate whose role or itemprop says it is the article starts so high
constexpr std::uint32_t kProseText = 400;  // inside an article, a named block with this much text
constexpr double kProseLinks = 0.2;        // and links under this share of it is prose
constexpr std::uint32_t kLongCaption = 200;  // a caption this long tells the story, no credit

bool is_heading(El id) { return id >= El::h1 && id <= El::h6; }

// What an element's name alone says of a candidate.
double tag_score(El id) {
    switch (id) {
    case El::div: return 5;
    case El::article:
    case El::main: return 10;
    case El::pre:
    case El::td:
    case El::blockquote: return 3;
    case El::address:
    case El::ol:
    case El::ul:
    case El::dl:
    case El::dd:
    case El::dt:
    case El::li:
    case El::form: return -3;
    case El::th: return -5;
    default: return is_heading(id) ? -5 : 0;
    }
}

struct Totals {
    std::uint32_t text = 0, link_text = 0, commas = 0, links = 0;  // of the whole subtree
    bool below_content = false;                                     // inside article or main
};

double link_density(std::uint32_t text, std::uint32_t links) {
    return text == 0 ? 0 : static_cast<double>(links) / text;
}
double link_density(const Totals& t) { return link_density(t.text, t.link_text); }

// What the elements, roles and names say is no content.
bool is_boilerplate(const MainNode& n, const Totals& t) {
    const El id = static_cast<El>(n.id);
    if ((n.marks & node::kComments) != 0) return true;
    if ((n.marks & node::kMainRole) != 0) return false;
    if ((n.marks & node::kBoilerRole) != 0) return true;
    if (id == El::nav || id == El::aside || id == El::footer || id == El::form) return true;
    // A short caption is mostly its picture's credit, no sentence of the article.
    if (id == El::figcaption && t.text < kLongCaption) return true;
    if (id == El::header && !t.below_content) return true;
    // Inside the article, a name says less than the text does: a section
    // of prose stays, whatever its class says of the ads beside it.
    if (t.below_content && t.text >= kProseText && link_density(t) < kProseLinks) return false;
    return n.weight < 0;
}

// The words of kNameWords by their first letter: kLetterOrder lists their
// rows letter by letter, kWordsByLetter where each letter's run lies in it.
constexpr std::size_t kWordCount = std::size(kNameWords) - 1;
struct LetterRun {
    std::uint8_t first = 0, end = 0;
};
constexpr std::array<std::uint8_t, kWordCount> kLetterOrder = [] {
    std::array<std::uint8_t, kWordCount> order{};
    std::size_t n = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter)
        for (std::size_t i = 0; i < kWordCount; ++i)
            if (kNameWords[i].word[0] == letter) order[n++] = static_cast<std::uint8_t>(i);
    return order;
}();
constexpr std::array<LetterRun, 26> kWordsByLetter = [] {
    std::array<LetterRun, 26> runs{};
    std::size_t n = 0;
    for (int letter = 0; letter < 26; ++letter) {
        runs[static_cast<std::size_t>(letter)].first = static_cast<std::uint8_t>(n);
        for (std::size_t i = 0; i < kWordCount; ++i) n += kNameWords[i].word[0] == 'a' + letter;
        runs[static_cast<std::size_t>(letter)].end = static_cast<std::uint8_t>(n);
    }
    return runs;
}();
static_assert(kWordsByLetter[25].end == kWordCount, "every word begins with a lower-case letter");

}  // namespace

std::int16_t name_weight(std::string_view names, std::uint8_t& marks) {
    char low[html::kMaxNameBytes];
    const std::size_t size = std::min(names.size(), sizeof low);
    for (std::size_t i = 0; i < size; ++i) low[i] = lower(names[i]);
    const std::string_view s(low, size);
    bool good = false, bad = false;
    // Each place in the name is tried against the words of its first byte alone.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 'a' || c > 'z') continue;
        for (std::uint8_t k = kWordsByLetter[c - 'a'].first; k < kWordsByLetter[c - 'a'].end; ++k) {
            const NameWord& w = kNameWords[kLetterOrder[k]];
            if (s.size() - i < w.word.size() || !starts_at(s, i, w.word)) continue;
            if (w.kind > 0) {
                good = true;
            } else {
                bad = true;
                if (w.kind == -2) marks |= node::kComments;
            }
        }
    }
    for (std::size_t i = 0; i < s.size() && !bad;) {
        while (i < s.size() && is_name_break(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !is_name_break(s[j])) ++j;
        const std::string_view word = s.substr(i, j - i);
        for (std::string_view ad : kAdWords) {
            if (ad == " ") break;
            if (word == ad) bad = true;
        }
        i = j;
    }
    return static_cast<std::int16_t>((good ? 25 : 0) - (bad ? 25 : 0));
}

MainChoice choose_main(std::span<const MainNode> nodes) {
    const std::size_t count = nodes.size();
    MainChoice choice;
    std::vector<std::uint8_t>& keep = choice.keep;
    keep.assign(count, 0);

    // The subtrees' totals; parents come before their children.
    std::vector<Totals> totals(count);
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t parent = nodes[i].parent;
        const El pid = static_cast<El>(nodes[parent].id);
        totals[i].below_content = totals[parent].below_content || (parent != 0 && (pid == El::article || pid == El::main));
    }
    for (std::size_t i = count; i-- > 0;) {
        Totals& t = totals[i];
        t.text += nodes[i].text;
        t.link_text += nodes[i].link_text;
        t.commas += nodes[i].commas;
        t.links += nodes[i].links;
        if (i > 0) {
            Totals& up = totals[nodes[i].parent];
            up.text += t.text;
            up.link_text += t.link_text;
            up.commas += t.commas;
            up.links += t.links;
        }
    }

    // Boilerplate, and what it holds, is out of the running.
    std::vector<std::uint8_t> dropped(count, 0);
    const double share = kDroppedShare * totals[0].text;
    for (std::size_t i = 1; i < count; ++i)
        dropped[i] = dropped[nodes[i].parent] != 0 || (nodes[i].marks & node::kAriaHidden) != 0 ||
                     (totals[i].text <= share && is_boilerplate(nodes[i], totals[i]));

    // Each paragraph's points go to its ancestors, less at each level up.
    std::vector<double> score(count, 0);
    std::vector<std::uint8_t> candidate(count, 0);
    for (std::size_t i = 1; i < count; ++i) {
        const MainNode& n = nodes[i];
        if (dropped[i] != 0 || n.text < kParagraphText) continue;
        const double points = 1.0 + n.commas + std::min(3.0, n.text / 100.0);
        std::size_t a = i;
        for (int level = 0; level < 5; ++level) {
            a = nodes[a].parent;
            if (!candidate[a]) {
                candidate[a] = 1;
                score[a] = a == 0 ? 0 : tag_score(static_cast<El>(nodes[a].id)) + nodes[a].weight +
                                             ((nodes[a].marks & node::kMainRole) != 0 ? kMainRoleScore : 0);
            }
            score[a] += points / (level == 0 ? 1.0 : level == 1 ? 2.0 : level * 3.0);
            if (a == 0) break;
        }
    }
    std::size_t best = count;
    double best_score = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!candidate[i]) continue;
        score[i] *= 1.0 - link_density(totals[i]);
        if (best == count || score[i] > best_score) {
            best = i;
            best_score = score[i];
        }
    }
    if (best == count) {  // no paragraph anywhere
        choice.whole = true;
        return choice;
    }

    std::vector<std::uint8_t> chosen(count, 0);
    chosen[best] = 1;
    // The best's siblings that score near it, its paragraphs and headings.
    if (best != 0) {
        const std::uint32_t parent = nodes[best].parent;
        const double threshold = std::max(kMinSibling, best_score * kSiblingShare);
        for (std::size_t i = 1; i < count; ++i) {
            if (nodes[i].parent != parent || i == best || dropped[i] != 0) continue;
            if ((candidate[i] && score[i] >= threshold) ||
                (static_cast<El>(nodes[i].id) == El::p && totals[i].text > 80 && link_density(totals[i]) < 0.25) ||
                is_heading(static_cast<El>(nodes[i].id)))
                chosen[i] = 1;
        }
    }
    // Up from the best to the root, the blocks beside the way that read as
    // text join it: an article is often cut into sibling containers.
    for (std::size_t at = best; at != 0; at = nodes[at].parent) {
        const std::uint32_t parent = nodes[at].parent;
        for (std::size_t i = 1; i < count; ++i) {
            if (nodes[i].parent != parent || i == at || dropped[i] != 0) continue;
            const Totals& t = totals[i];
            if (t.text >= kJoinText && link_density(t) < kJoinLinks && nodes[i].weight >= 0) chosen[i] = 1;
        }
    }

    // Kept: what stands inside a chosen node, but the dropped and link lists;
    // where the best itself is mostly links, its lists are what it says.
    const double dense = std::max(kDenseLinks, link_density(totals[best]) + kDenserLinks);
    keep[0] = chosen[0];
    for (std::size_t i = 1; i < count; ++i) {
        if (dropped[i] != 0 || (chosen[i] == 0 && keep[nodes[i].parent] == 0)) continue;
        const Totals& t = totals[i];
        if (chosen[i] == 0 && t.commas < 10 && t.text > 0 && link_density(t) > dense &&
            (t.links >= kListLinks || t.text - t.link_text < kOwnWords))
            continue;
        keep[i] = 1;
    }

    // Past the last long block of text, what is left is the page's tail:
    // share buttons, the author's box, "related" headings.
    std::size_t last = count;
    for (std::size_t i = 1; i < count; ++i)
        if (keep[i] != 0 && nodes[i].text >= kLongText && link_density(nodes[i].text, nodes[i].link_text) <= kLongLinks)
            last = i;
    // What the best holds stays: its own tail is the article's.
    const auto inside_best = [&](std::size_t i) {
        return best != 0 && nodes[i].first_event >= nodes[best].first_event && nodes[i].first_event < nodes[best].end_event;
    };
    if (last != count)
        for (std::size_t i = last + 1; i < count; ++i)
            if (nodes[i].first_event > nodes[last].end_event && !inside_best(i)) keep[i] = 0;
    return choice;
}

}  // namespace txtsieve::render
