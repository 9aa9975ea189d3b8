/*
 * Runs HTML inputs through the tokenizer and compares the tokens, printed as JSON, with expected
 * text, however the input is cut into feeds. Table cases go through check, which asks
 * json_tokenize once and then tokenize for each way of cutting, with and without shortcuts.
 * tokenize drives a Tokenizer in a fixed order: reset, starting state, last start tag, feeds,
 * finish, while checked_token gathers the JSON. Tests in which the caller steers the tokenizer
 * during a feed pass callbacks of their own, which reach it through the user pointer. The memory
 * tests near the end swap the JSON for a Tally of counts and sizes, so that 100 MiB can be fed
 * without being stored, and measure the tokenizer's buffers with held.
 */
#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "html/tokenizer_json.h"

namespace txtsieve::html {
namespace {

// One row of a test table. It is an aggregate, so rows name the members by position and may leave
// off the last two, which then mean the data state and no start tag seen.
struct Case {
    // A std::string and not a view, so that an input with a NUL can be built with an explicit
    // length, as in std::string("a\0b", 3); built from a plain literal it would end at the first
    // NUL.
    std::string in;
    std::string tokens;  // the JSON array html_tokens prints
    State state = State::data;
    // Decides which end tag may end a text state. When left empty tokenize sets none, and
    // "</title>" in rcdata is then expected to come out as text.
    std::string last_start_tag = "";
};

// True when s is whole UTF-8 characters (any byte sequence that is not
// valid UTF-8 counts as whole: only cut characters are looked for).
bool cuts_no_character(std::string_view s) {
    // Length of a character judged by its first byte alone: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives
    // 4. ASCII and stray continuation bytes give 1, so the walk below always moves forward.
    auto size = [](unsigned char b) { return b >= 0xF0 ? 4u : b >= 0xE0 ? 3u : b >= 0xC0 ? 2u : 1u; };
    // Continuation bytes have the top bits 10, so 0xA9 & 0xC0 is 0x80: a piece that starts with
    // one began inside a character.
    if (!s.empty() && (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80) return false;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned n = size(static_cast<unsigned char>(s[i]));
        // The last character promises more bytes than are left. For "\xE2\x82" n is 3 and the size
        // 2, so the piece ends inside a character.
        if (i + n > s.size()) return false;
        i += n;
    }
    return true;
}

// What checked_token gathers over all the feeds of one run. The cuts are tracked apart from the
// JSON because the expected JSON shows a run of text as one Character entry however many character
// tokens it came in, so the JSON alone could not reveal a bad cut.
struct Checked {
    JsonTokens json;
    bool whole = true;  // no character token began or ended inside a character
};

// The token callback of tokenize; user must point to a Checked that outlives the feeds and the
// finish. whole only ever goes from true to false, so one bad token marks the whole run.
void checked_token(void* user, const Token& token) {
    Checked& c = *static_cast<Checked*>(user);
    if (token.kind == TokenKind::character && !cuts_no_character(token.data)) c.whole = false;
    json_token(&c.json, token);
}

// The JSON of `c` fed in pieces ending at `splits`, checking that no
// character token cuts a character of the page; by the states alone unless
// `shortcuts`.
std::string tokenize(const Case& c, std::span<const std::size_t> splits, bool shortcuts = true) {
    Tokenizer t;
    // Set before the reset, so the runs by the states alone count on tokenizer_reset leaving this
    // flag as it is.
    t.shortcuts = shortcuts;
    tokenizer_reset(t);
    tokenizer_set_state(t, c.state);
    if (!c.last_start_tag.empty()) tokenizer_set_last_start_tag(t, c.last_start_tag);
    Checked out;
    std::size_t at = 0;
    const std::string_view in = c.in;
    // The splits are offsets into the whole input and must not decrease, or split - at would wrap
    // around. With splits 0, 1, 2 the input "abc" is fed as "", "a", "b", and the call after the
    // loop adds "c". Equal offsets just make an empty feed.
    for (const std::size_t split : splits) {
        tokenizer_feed(t, in.substr(at, split - at), checked_token, &out);
        at = split;
    }
    // The rest after the last split, or the whole input when there are no splits. A split at the
    // very end makes this an empty feed; one past the end would make substr throw.
    tokenizer_feed(t, in.substr(at), checked_token, &out);
    // Must come before the JSON is closed: what the tokenizer still holds at the end of the input,
    // such as the "<" of "a<" or an unfinished comment, has to reach the callback first.
    tokenizer_finish(t, checked_token, &out);
    // An input that itself starts or ends inside a character is let off, since its tokens cannot
    // do better. A feed that splits a character is not: the tokenizer must then put the pieces
    // together before handing them on.
    EXPECT_TRUE(out.whole || !cuts_no_character(c.in)) << "a character token cuts a character";
    return json_close(out.json);
}

// Each case whole, cut in two at every offset, and one byte at a time, with
// the shortcuts and by the states alone: the tokens must be the same every way.
void check(std::initializer_list<Case> cases) {
    // The ASSERT macros return from check at the first mismatch, so later cases of the same table
    // are not run. The traces name the input and the mode in the failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Tries the convenience function first, so a wrong expectation or a plain tokenizing error
        // shows up here before any of the cut runs.
        ASSERT_EQ(json_tokenize(c.in, c.state, c.last_start_tag), c.tokens);
        for (const bool shortcuts : {true, false}) {
            SCOPED_TRACE(shortcuts ? "shortcuts" : "states alone");
            ASSERT_EQ(tokenize(c, {}, shortcuts), c.tokens) << "whole";
            // Both ends are included on purpose: offset 0 gives an empty first feed and offset
            // size() an empty last one, and neither may change the tokens. The work grows with the
            // square of the input's length, so table inputs are best kept short.
            for (std::size_t at = 0; at <= c.in.size(); ++at) {
                const std::size_t split[] = {at};
                ASSERT_EQ(tokenize(c, split, shortcuts), c.tokens) << "split at " << at;
            }
            // For an input of n bytes the offsets are 0 to n - 1: an empty feed, then single
            // bytes, the last of them from the final feed in tokenize. An empty input leaves the
            // list empty and gets a single empty feed.
            std::vector<std::size_t> every(c.in.size());
            for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
            ASSERT_EQ(tokenize(c, every, shortcuts), c.tokens) << "one byte at a time";
        }
    }
}

// CR LF and a lone CR each become one newline, so "c\r\r\nd" has two newlines between c and d, and
// a hundred CRs before an LF give a hundred, the last CR pairing with the LF. Cut between CR and
// LF, the pair must still give one. NUL is kept in the data state. A "<" that opens nothing stays
// text: in "<<<a><<" the third one starts the tag and the other four come out as characters.
TEST(Tokenizer, DataAndInputStream) {
    check({
        {"", "[]"},
        {"plain text", R"([["Character","plain text"]])"},
        {"a\r\nb\rc\r\r\nd\n\re", R"([["Character","a\nb\nc\n\nd\n\ne"]])"},
        {"\r", R"([["Character","\n"]])"},
        {"\r\n", R"([["Character","\n"]])"},
        {std::string("a\0b", 3), R"([["Character","a\u0000b"]])"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "[[\"Character\",\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"]]"},
        {"a<", R"([["Character","a<"]])"},
        {"a< b", R"([["Character","a< b"]])"},
        {"<3", R"([["Character","<3"]])"},
        {"a</", R"([["Character","a</"]])"},
        {"</>x", R"([["Character","x"]])"},
        {"<<<a><<", R"([["Character","<<"],["StartTag","a",{}],["Character","<<"]])"},
        {"&&&amp;&&", R"([["Character","&&&&&"]])"},
        {"<a b='&&amp;&'>", R"([["StartTag","a",{"b":"&&&"}]])"},
        {"\r\r\r\n\r\rx\r", R"([["Character","\n\n\n\n\nx\n"]])"},
        {std::string(100, '\r') + "\n", "[[\"Character\",\"" + [] { std::string s; for (int i = 0; i < 100; ++i) s += "\\n"; return s; }() + "\"]]"},
        {std::string("\0\0\0a\0", 5), R"([["Character","\u0000\u0000\u0000a\u0000"]])"},
        {"a\r\rb", R"([["Character","a\n\nb"]])", State::rcdata},
        {"a\r\r\nb", R"([["Character","a\n\nb"]])", State::script_data},
    });
}

TEST(Tokenizer, CharactersAreNeverCutBetweenTokens) {
    // Each run of multi-byte characters next to what ends a run, in each text state.
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80";
    // Two, three and four bytes in a row, nine in all, so the cuts made by check fall at each
    // position inside a character of each length.
    const std::string mix = e + euro + face;
    // Wraps the text as a single Character entry without escaping it, so callers must write a
    // newline as "\\n" themselves.
    auto chars = [](const std::string& s) { return "[[\"Character\",\"" + s + "\"]]"; };
    check({
        {mix + "<" + mix + "&amp;" + mix + "\r\n" + mix, chars(mix + "<" + mix + "&" + mix + "\\n" + mix)},
        {mix + "&notin" + mix + "&#x41" + face, chars(mix + "\xC2\xACin" + mix + "A" + face)},
        {mix + "</x" + face + "\r" + euro, chars(mix + "</x" + face + "\\n" + euro), State::rcdata, "title"},
        {mix + "<" + mix + "</" + face, chars(mix + "<" + mix + "</" + face), State::rawtext, "style"},
        {mix + "<!--" + mix + "-" + face + "--" + e + "<" + euro + "<script>" + face + "-" + e + "<" + euro,
         chars(mix + "<!--" + mix + "-" + face + "--" + e + "<" + euro + "<script>" + face + "-" + e + "<" + euro),
         State::script_data, "script"},
        {mix + "]" + face + "]]" + e, chars(mix + "]" + face + "]]" + e), State::cdata_section},
        {mix + std::string(1, '\0') + face, chars(mix + "\xEF\xBF\xBD" + face), State::plaintext},
    });
}

// Tag and attribute names are lower-cased, values are not. The first of two equal names wins,
// compared after lower-casing: "B=1 b=2" gives b as 1. A slash marks a tag self-closing only right
// before ">", so "<br/ >" is a plain start tag and "<a/b>" has an attribute b, while in an
// unquoted value it is data: "b=c/" gives "c/". A "=" where a name should begin becomes part of
// the name.
TEST(Tokenizer, Tags) {
    // A tag cut off by the end of the input gives no token at all, not even its text, and an end
    // tag is printed with its name alone. "</" before something other than a letter or ">" makes a
    // comment. Some literals below are split in two, as "\xBD" "b", because a hex escape swallows
    // every hex digit that follows it.
    check({
        {"<p>", R"([["StartTag","p",{}]])"},
        {"<DiV>x</DIV>", R"([["StartTag","div",{}],["Character","x"],["EndTag","div"]])"},
        {"<br/>", R"([["StartTag","br",{},true]])"},
        {"<br />", R"([["StartTag","br",{},true]])"},
        {"<br/ >", R"([["StartTag","br",{}]])"},
        {"<a/b>", R"([["StartTag","a",{"b":""}]])"},
        {"<h1\tid=x\nclass='y'\fz=\"w\">", R"([["StartTag","h1",{"id":"x","class":"y","z":"w"}]])"},
        {"<a b c=d>", R"([["StartTag","a",{"b":"","c":"d"}]])"},
        {"<a B=1 b=2 A-B=3>", R"([["StartTag","a",{"b":"1","a-b":"3"}]])"},
        {"<a =b>", R"([["StartTag","a",{"=b":""}]])"},
        {"<a b = 'c' >", R"([["StartTag","a",{"b":"c"}]])"},
        {"<a b=>", R"([["StartTag","a",{"b":""}]])"},
        {"<a b=\"c\"d>", R"([["StartTag","a",{"b":"c","d":""}]])"},
        {"<a b=c\"d'e<f=g`h>", R"([["StartTag","a",{"b":"c\"d'e<f=g`h"}]])"},
        {"<a \"b'<=c>", R"([["StartTag","a",{"\"b'<":"c"}]])"},
        {"<a b=\"\r\nc\rd\">", R"([["StartTag","a",{"b":"\nc\nd"}]])"},
        {"<a\r\nb\rc=d\r\ne='f'\r/>", R"([["StartTag","a",{"b":"","c":"d","e":"f"},true]])"},
        {"<A HREF=X Title='Y' href=z>", R"([["StartTag","a",{"href":"X","title":"Y"}]])"},
        {"<a b='c'd=e f=\"g\"/>", R"([["StartTag","a",{"b":"c","d":"e","f":"g"},true]])"},
        {"<a b=c/>", R"([["StartTag","a",{"b":"c/"}]])"},
        {"<a b/c>", R"([["StartTag","a",{"b":"","c":""}]])"},
        {"<a title=\"x>y\">", R"([["StartTag","a",{"title":"x>y"}]])"},
        // "class=" is read in one go where eight bytes are left: each way, a
        // repeat of it, names it begins, and what may follow its '='.
        {"<p class=x class=y CLASS=z>", R"([["StartTag","p",{"class":"x"}]])"},
        {"<p classes=a clas=b>", R"([["StartTag","p",{"classes":"a","clas":"b"}]])"},
        {"<p class =b>", R"([["StartTag","p",{"class":"b"}]])"},
        {"<p class==x>", R"([["StartTag","p",{"class":"=x"}]])"},
        {"<p class= \"a&amp;b\" id=c>", R"([["StartTag","p",{"class":"a&b","id":"c"}]])"},
        {"<p class=>", R"([["StartTag","p",{"class":""}]])"},
        {std::string("<a\0b c\0=\"\0\">", 12), "[[\"StartTag\",\"a\xEF\xBF\xBD" "b\",{\"c\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}]]"},
        {"</p class=x>", R"([["EndTag","p"]])"},
        {"</p/>", R"([["EndTag","p"]])"},
        {"<a", "[]"},
        {"<a b='c", "[]"},
        {"<a b=c", "[]"},
        {"<a b", "[]"},
        {"<a/", "[]"},
        {"</a", "[]"},
        {"< a>", R"([["Character","< a>"]])"},
        {"<?xml version?>x", R"([["Comment","?xml version?"],["Character","x"]])"},
        {"</ x>y", R"([["Comment"," x"],["Character","y"]])"},
        {"</3", R"([["Comment","3"]])"},
        {"<a\xC3\xA9>", "[[\"StartTag\",\"a\xC3\xA9\",{}]]"},
        // Bytes that are not UTF-8 are kept as they are, whole or cut.
        {"</p\xF2><a \xE2=\xE2>", "[[\"EndTag\",\"p\xF2\"],[\"StartTag\",\"a\",{\"\xE2\":\"\xE2\"}]]"},
    });
}

// The closing "-->" takes the last two dashes and earlier ones are data, so " a ---->" leaves " a
// --". "--!>" closes too, but in "--!-->" the "--!" is data. Right after the opening, ">" or "->"
// already closes the comment, empty.
TEST(Tokenizer, Comments) {
    // Unlike a tag, a comment open at the end of the input is still handed on, without a trailing
    // "-", "--" or "--!" that might have been closing it. "<!" before anything but "--" or the
    // doctype keyword makes a comment that runs to the first ">", which is why a CDATA section
    // outside foreign content comes out as "[CDATA[x]]".
    check({
        {"<!-- a -->", R"([["Comment"," a "]])"},
        {"<!---->", R"([["Comment",""]])"},
        {"<!-->x", R"([["Comment",""],["Character","x"]])"},
        {"<!--->x", R"([["Comment",""],["Character","x"]])"},
        {"<!-- a --!>x", R"([["Comment"," a "],["Character","x"]])"},
        {"<!-- a --!-->", R"([["Comment"," a --!"]])"},
        {"<!-- a --! b -->", R"([["Comment"," a --! b "]])"},
        {"<!-- a --- b -->", R"([["Comment"," a --- b "]])"},
        {"<!-- a ---->", R"([["Comment"," a --"]])"},
        {"<!----->", R"([["Comment","-"]])"},
        {"<!-- a -- b -->", R"([["Comment"," a -- b "]])"},
        {"<!-- <!-- b -->", R"([["Comment"," <!-- b "]])"},
        {"<!--<!-->", R"([["Comment","<!"]])"},
        {"<!--<!--->", R"([["Comment","<!-"]])"},
        {"<!-- <<!- -->", R"([["Comment"," <<!- "]])"},
        {"<!--<!x-->", R"([["Comment","<!x"]])"},
        {"<!--<!-x-->", R"([["Comment","<!-x"]])"},
        {"<!--<!---x-->", R"([["Comment","<!---x"]])"},
        {"<!--<-->", R"([["Comment","<"]])"},
        {"<!-- a", R"([["Comment"," a"]])"},
        {"<!-- a -", R"([["Comment"," a "]])"},
        {"<!-- a --", R"([["Comment"," a "]])"},
        {"<!-- a --!", R"([["Comment"," a "]])"},
        {"<!--", R"([["Comment",""]])"},
        {"<!---", R"([["Comment",""]])"},
        {"<!-", R"([["Comment","-"]])"},
        {"<!", R"([["Comment",""]])"},
        {"<!x>y", R"([["Comment","x"],["Character","y"]])"},
        {"<!-x>", R"([["Comment","-x"]])"},
        {"<!DOCTYP>", R"([["Comment","DOCTYP"]])"},
        {"<![CDATA[x]]>", R"([["Comment","[CDATA[x]]"]])"},
        {"<![CDAT>", R"([["Comment","[CDAT"]])"},
        {"<!-- a\r\nb\rc -->", R"([["Comment"," a\nb\nc "]])"},
        {"<!-- a > b -> c --> d -->", R"([["Comment"," a > b -> c "],["Character"," d -->"]])"},
        {std::string("<!--\0-->", 8), "[[\"Comment\",\"\xEF\xBF\xBD\"]]"},
        {std::string("<?\0>", 4), "[[\"Comment\",\"?\xEF\xBF\xBD\"]]"},
    });
}

// The entries are the name, the public id, the system id and a flag that is true for a well-formed
// declaration. A missing id is null and an empty one is "", so the two must stay distinct in the
// token. Names are lower-cased for ASCII only: \xC3\x89 keeps its bytes. The end of the input
// inside the declaration gives false, even after a complete name or id.
TEST(Tokenizer, Doctype) {
    // A ">" inside a quoted id ends the declaration, keeping the id read so far: "SYSTEM 'a>b"
    // gives the id "a", false, and then b as text. Junk after a public id makes the flag false,
    // while after a system id it is ignored and the flag stays true.
    check({
        {"<!DOCTYPE html>", R"([["DOCTYPE","html",null,null,true]])"},
        {"<!doctype HTML>", R"([["DOCTYPE","html",null,null,true]])"},
        {"<!DOCTYPEhtml>", R"([["DOCTYPE","html",null,null,true]])"},
        {"<!DOCTYPE\r\n \tHtMl\xC3\x89>x", "[[\"DOCTYPE\",\"html\xC3\x89\",null,null,true],[\"Character\",\"x\"]]"},
        {"<!DOCTYPE>", R"([["DOCTYPE",null,null,null,false]])"},
        {"<!DOCTYPE >", R"([["DOCTYPE",null,null,null,false]])"},
        {"<!DOCTYPE", R"([["DOCTYPE",null,null,null,false]])"},
        {"<!DOCTYPE html", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html ", R"([["DOCTYPE","html",null,null,false]])"},
        {R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">)",
         R"([["DOCTYPE","html","-//W3C//DTD HTML 4.01//EN","http://www.w3.org/TR/html4/strict.dtd",true]])"},
        {"<!DOCTYPE html public 'a'>", R"([["DOCTYPE","html","a",null,true]])"},
        {"<!DOCTYPE html PUBLIC\"a\"'b'>", R"([["DOCTYPE","html","a","b",true]])"},
        {"<!DOCTYPE html SYSTEM \"a\">", R"([["DOCTYPE","html",null,"a",true]])"},
        {"<!DOCTYPE html sYsTeM'a'>", R"([["DOCTYPE","html",null,"a",true]])"},
        {"<!DOCTYPE html PUBLIC>", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html SYSTEM>", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html PUBLIC \"a>", R"([["DOCTYPE","html","a",null,false]])"},
        {"<!DOCTYPE html SYSTEM 'a>b", R"([["DOCTYPE","html",null,"a",false],["Character","b"]])"},
        {"<!DOCTYPE html PUBLIC \"a\" x>", R"([["DOCTYPE","html","a",null,false]])"},
        {"<!DOCTYPE html SYSTEM \"a\" x>", R"([["DOCTYPE","html",null,"a",true]])"},
        {"<!DOCTYPE html PUBLIC x>", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html PUB>", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html PUBLICK>", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html foo>x", R"([["DOCTYPE","html",null,null,false],["Character","x"]])"},
        {"<!DOCTYPE html PUB", R"([["DOCTYPE","html",null,null,false]])"},
        {"<!DOCTYPE html PUBLIC \"a\"", R"([["DOCTYPE","html","a",null,false]])"},
        {"<!DOCTYPE html SYSTEM \"a\"", R"([["DOCTYPE","html",null,"a",false]])"},
        {"<!DOCTYPE html PUBLIC \"\" \"\">", R"([["DOCTYPE","html","","",true]])"},
        {"<!DOCTYPE html PUBLIC \"a\"  \t'b' >", R"([["DOCTYPE","html","a","b",true]])"},
        {"<!DOCTYPE html PUBLIC \"a\" >", R"([["DOCTYPE","html","a",null,true]])"},
        {"<!DOCTYPE html PUBLIC 'a' x", R"([["DOCTYPE","html","a",null,false]])"},
        {"<!DOCTYPE html SYSTEM  \"a\"\n>", R"([["DOCTYPE","html",null,"a",true]])"},
        {"<!DOCTYPE html SYSTEM x'a'>", R"([["DOCTYPE","html",null,null,false]])"},
        {std::string("<!DOCTYPE \0a\0 PUBLIC '\0'>", 25),
         "[[\"DOCTYPE\",\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\",\"\xEF\xBF\xBD\",null,true]]"},
        {std::string("<!DOCTYPE a b\0c>", 16), R"([["DOCTYPE","a",null,null,false]])"},
    });
}

// Only an end tag named like the last start tag leaves rcdata or rawtext, in either case of
// letters and with a space, a slash or attributes after the name; any other is text. References
// are decoded in rcdata but not in rawtext or plaintext. NUL becomes U+FFFD in those three and is
// kept in a CDATA section.
TEST(Tokenizer, TextStates) {
    // In "a]b]]c]]]>d<e>" the "]]>" takes the last two brackets, so one "]" is left as text and
    // joins the d after it. The "<e>" then being a tag shows that the tokenizer has gone back to
    // the data state.
    check({
        {"a<b>&amp;</c></title>x", R"([["Character","a<b>&</c>"],["EndTag","title"],["Character","x"]])",
         State::rcdata, "title"},
        {"</TITLE >", R"([["EndTag","title"]])", State::rcdata, "title"},
        {"</title/>", R"([["EndTag","title"]])", State::rcdata, "title"},
        {"</title a=b>", R"([["EndTag","title"]])", State::rcdata, "title"},
        {"</titlex></tit></ title>", R"([["Character","</titlex></tit></ title>"]])", State::rcdata, "title"},
        {"</title>", R"([["Character","</title>"]])", State::rcdata},
        {"a</", R"([["Character","a</"]])", State::rcdata, "title"},
        {"a</ti", R"([["Character","a</ti"]])", State::rcdata, "title"},
        {std::string("\0", 1), "[[\"Character\",\"\xEF\xBF\xBD\"]]", State::rcdata},
        {"&lt;<b>&amp;</style>", R"([["Character","&lt;<b>&amp;"],["EndTag","style"]])", State::rawtext, "style"},
        {std::string("\0<</style", 9), "[[\"Character\",\"\xEF\xBF\xBD<</style\"]]", State::rawtext, "style"},
        {"<p>&amp;</plaintext>\r\n", R"([["Character","<p>&amp;</plaintext>\n"]])", State::plaintext},
        {std::string("\0", 1), "[[\"Character\",\"\xEF\xBF\xBD\"]]", State::plaintext},
        {"x<![CDATA[y", R"([["Character","x<![CDATA[y"]])", State::cdata_section},
        {"a]b]]c]]]>d<e>", R"([["Character","a]b]]c]d"],["StartTag","e",{}]])", State::cdata_section},
        {"]]", R"([["Character","]]"]])", State::cdata_section},
        {std::string("\0", 1), R"([["Character","\u0000"]])", State::cdata_section},
    });
}

// A "<!--" in a script opens an escaped stretch, in which "</script>" still ends the script. A
// "<script>" inside that stretch nests: the next "</script>" is text and only closes the nesting.
// So in "<!--<script></script>--></script>" the second end tag is the real one.
TEST(Tokenizer, ScriptData) {
    // "-->" leaves both levels at once: in "<!--<script>--></script>x</script>" the first end tag
    // ends the script, and the second is read as an ordinary end tag in data. The nested name must
    // be exactly script, in either case, so "<scripts>" does not nest. Where nothing closes the
    // nesting, the rest of the input is text.
    check({
        {"if (a<b) x();</script>", R"([["Character","if (a<b) x();"],["EndTag","script"]])", State::script_data,
         "script"},
        {"</SCRIPT\n>", R"([["EndTag","script"]])", State::script_data, "script"},
        {"<!-- </script> -->", R"([["Character","<!-- "],["EndTag","script"],["Character"," -->"]])",
         State::script_data, "script"},
        {"<!--<script></script>--></script>",
         R"([["Character","<!--<script></script>-->"],["EndTag","script"]])", State::script_data, "script"},
        {"<!--<script>--></script>x</script>",
         R"([["Character","<!--<script>-->"],["EndTag","script"],["Character","x"],["EndTag","script"]])", State::script_data, "script"},
        {"<!--<script>-->--></script>", R"([["Character","<!--<script>-->-->"],["EndTag","script"]])",
         State::script_data, "script"},
        {"<!--<scripts></script>", R"([["Character","<!--<scripts>"],["EndTag","script"]])", State::script_data,
         "script"},
        {"<!--<SCRIPT>a</script b>", R"([["Character","<!--<SCRIPT>a</script b>"]])", State::script_data,
         "script"},
        {"<!--<script>a</script><!--</script>",
         R"([["Character","<!--<script>a</script><!--"],["EndTag","script"]])", State::script_data, "script"},
        {"<!-x</script>", R"([["Character","<!-x"],["EndTag","script"]])", State::script_data, "script"},
        {"<!--->--></script>", R"([["Character","<!--->-->"],["EndTag","script"]])", State::script_data,
         "script"},
        {"<!--a-b--c</script>", R"([["Character","<!--a-b--c"],["EndTag","script"]])", State::script_data,
         "script"},
        {"<!--<a</b</script>", R"([["Character","<!--<a</b"],["EndTag","script"]])", State::script_data,
         "script"},
        {std::string("<!--\0-\0--\0<script>\0-\0--\0", 24),
         "[[\"Character\",\"<!--\xEF\xBF\xBD-\xEF\xBF\xBD--\xEF\xBF\xBD<script>\xEF\xBF\xBD-\xEF\xBF\xBD--\xEF\xBF\xBD\"]]",
         State::script_data, "script"},
        {"<!--<script>x<!--y--><</script>", R"([["Character","<!--<script>x<!--y--><"],["EndTag","script"]])",
         State::script_data, "script"},
        {"<!--<script>-<</script>", R"([["Character","<!--<script>-<</script>"]])", State::script_data, "script"},
        {"<!--<script>--<</script>", R"([["Character","<!--<script>--<</script>"]])", State::script_data,
         "script"},
        {"a</scrip", R"([["Character","a</scrip"]])", State::script_data, "script"},
        {"</ x></1></script>", R"([["Character","</ x></1>"],["EndTag","script"]])", State::script_data, "script"},
        {"<!--</ x></1></script>", R"([["Character","<!--</ x></1>"],["EndTag","script"]])", State::script_data,
         "script"},
        {"<!--<script></scrip></scriptx></script>",
         R"([["Character","<!--<script></scrip></scriptx></script>"]])", State::script_data, "script"},
        {"<!--<script/-->x", R"([["Character","<!--<script/-->x"]])", State::script_data, "script"},
        {"<!--<script\t--></script>", R"([["Character","<!--<script\u0009-->"],["EndTag","script"]])",
         State::script_data, "script"},
        {"<!--", R"([["Character","<!--"]])", State::script_data, "script"},
        {"<!--<script>", R"([["Character","<!--<script>"]])", State::script_data, "script"},
    });
}

// The longest name in the table wins, and a name listed with its ";" needs it. So "&notin;" is one
// character, but "&notin" and "&notit;" match only "&not" and leave "in" and "it;" as text. Names
// depend on case: "&AMP;" is known and "&Amp;" is not. Decoded text is not read again, so
// "&amp;amp;" gives "&amp;". A feed may end inside a name, and the longer match must still be
// found.
TEST(Tokenizer, NamedReferences) {
    check({
        {"&amp;&lt;&gt;&quot;&apos;", R"([["Character","&<>\"'"]])"},
        {"&amp", R"([["Character","&"]])"},
        {"&ampx &lt&gt", R"([["Character","&x <>"]])"},
        {"&AMP;&Amp;", R"([["Character","&&Amp;"]])"},
        {"&notit;", "[[\"Character\",\"\xC2\xACit;\"]]"},
        {"&notin;", "[[\"Character\",\"\xE2\x88\x89\"]]"},
        {"&notin", "[[\"Character\",\"\xC2\xACin\"]]"},
        {"&noti", "[[\"Character\",\"\xC2\xACi\"]]"},
        {"&ampamp", R"([["Character","&amp"]])"},
        {"&amp;amp;", R"([["Character","&amp;"]])"},
        {"&CounterClockwiseContourIntegral;x", "[[\"Character\",\"\xE2\x88\xB3x\"]]"},
        {"&nGt;", "[[\"Character\",\"\xE2\x89\xAB\xE2\x83\x92\"]]"},
        {"&xyz; &; & &", R"([["Character","&xyz; &; & &"]])"},
        {"&&amp;&<", R"([["Character","&&&<"]])"},
        {"&eacute&eacute;", "[[\"Character\",\"\xC3\xA9\xC3\xA9\"]]"},
        {"&Eacute;&EACUTE;", "[[\"Character\",\"\xC3\x89&EACUTE;\"]]"},
        {"&amp<p>", R"([["Character","&"],["StartTag","p",{}]])"},
        {"&lt;b&gt;", R"([["Character","<b>"]])", State::rcdata},
        {"&lt;", R"([["Character","&lt;"]])", State::rawtext},
        {"&lt;", R"([["Character","&lt;"]])", State::script_data},
    });
}

// In a value, a name without its ";" is left as written when "=", a letter or a digit comes next,
// which keeps query strings whole: "?x=1&copy=2&copy;=3&reg" decodes the second and the last but
// not the first. "&amp " and "&amp-" are decoded. "&notit;" stays whole here, since the match
// "&not" is followed by a letter, though in text it would be split.
TEST(Tokenizer, NamedReferencesInAttributeValues) {
    check({
        {"<a b=\"&amp;\" c='&lt;' d=&gt;>", R"([["StartTag","a",{"b":"&","c":"<","d":">"}]])"},
        {"<a b=\"&ampx\">", R"([["StartTag","a",{"b":"&ampx"}]])"},
        {"<a b=\"&amp=\">", R"([["StartTag","a",{"b":"&amp="}]])"},
        {"<a b=\"&amp1\">", R"([["StartTag","a",{"b":"&amp1"}]])"},
        {"<a b=\"&amp;x\">", R"([["StartTag","a",{"b":"&x"}]])"},
        {"<a b=\"&amp x\">", R"([["StartTag","a",{"b":"& x"}]])"},
        {"<a b=\"&amp-\">", R"([["StartTag","a",{"b":"&-"}]])"},
        {"<a b=\"&notit;\">", R"([["StartTag","a",{"b":"&notit;"}]])"},
        {"<a b=\"&noti\">", R"([["StartTag","a",{"b":"&noti"}]])"},
        {"<a b=\"&notin;\">", "[[\"StartTag\",\"a\",{\"b\":\"\xE2\x88\x89\"}]]"},
        {"<a b=&lt>", R"([["StartTag","a",{"b":"<"}]])"},
        {"<a b=&lt=>", R"([["StartTag","a",{"b":"&lt="}]])"},
        {"<a href=\"?x=1&copy=2&copy;=3&reg\">",
         "[[\"StartTag\",\"a\",{\"href\":\"?x=1&copy=2\xC2\xA9=3\xC2\xAE\"}]]"},
        {"<a b=\"&xyz;&\" c=&>", R"([["StartTag","a",{"b":"&xyz;&","c":"&"}]])"},
        {"<a b=\"&amp", "[]"},
        {"<a b=&amp;c&lt d=&#65&#x42;e f=&copy=>", R"([["StartTag","a",{"b":"&c<","d":"ABe","f":"&copy="}]])"},
        {"<a b=\"&#;&#x;&#xZ&#\">", R"([["StartTag","a",{"b":"&#;&#x;&#xZ&#"}]])"},
        {"<a b=\"&notin;&noti;&not\">", "[[\"StartTag\",\"a\",{\"b\":\"\xE2\x88\x89&noti;\xC2\xAC\"}]]"},
        {"<a b=\"&amp;&amp=x&ampx&amp\">", R"([["StartTag","a",{"b":"&&amp=x&ampx&"}]])"},
        {"<a b=\"&AElig&AEligx&AElig;\">", "[[\"StartTag\",\"a\",{\"b\":\"\xC3\x86&AEligx\xC3\x86\"}]]"},
        {"<a b='&#x110000;&#0;&#x80;&#x9F'>",
         "[[\"StartTag\",\"a\",{\"b\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\xC5\xB8\"}]]"},
        {"<a b=\"&CounterClockwiseContourIntegral;&CounterClockwiseContourIntegralx;\">",
         "[[\"StartTag\",\"a\",{\"b\":\"\xE2\x88\xB3&CounterClockwiseContourIntegralx;\"}]]"},
        {"<a b=\"&" + std::string(40, 'a') + ";\">", "[[\"StartTag\",\"a\",{\"b\":\"&" + std::string(40, 'a') + ";\"}]]"},
        {"<a b=\"&nGt;&ac;&acE;\" b=\"&lt;\">",
         "[[\"StartTag\",\"a\",{\"b\":\"\xE2\x89\xAB\xE2\x83\x92\xE2\x88\xBE\xE2\x88\xBE\xCC\xB3\"}]]"},
    });
}

// Digits are read as far as they go and the ";" is optional, so "&#x41x" gives "Ax". Without a
// single digit the characters stay as written. The number with twenty nines does not fit in 64
// bits and must still count as past the range, so the sum may not wrap around to some valid
// character; leading zeros must not count against it.
TEST(Tokenizer, NumericReferences) {
    check({
        {"&#65;&#x41;&#X41;&#0065&#x00041;", R"([["Character","AAAAA"]])"},
        {"&#x41x&#65x", R"([["Character","AxAx"]])"},
        {"&#xe9;&#XE9;&#233;", "[[\"Character\",\"\xC3\xA9\xC3\xA9\xC3\xA9\"]]"},
        {"&#x1F600;", "[[\"Character\",\"\xF0\x9F\x98\x80\"]]"},
        {"&#; &#x; &#X &#xg &#a &#", R"([["Character","&#; &#x; &#X &#xg &#a &#"]])"},
        // Zero, past the range and surrogates give U+FFFD.
        {"&#0;&#x110000;&#xD800;&#xDFFF;&#99999999999999999999;&#x0000000000000041;",
         "[[\"Character\",\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "A\"]]"},
        // 0x80-0x9F read as windows-1252 where it has a character there.
        {"&#x80;&#x82;&#x8C;&#x99;&#x9F;&#150;",
         "[[\"Character\",\"\xE2\x82\xAC\xE2\x80\x9A\xC5\x92\xE2\x84\xA2\xC5\xB8\xE2\x80\x93\"]]"},
        {"&#x81;&#x8D;&#x8F;&#x90;&#x9D;", "[[\"Character\",\"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\"]]"},
        // Noncharacters and controls are kept, CR too.
        {"&#xFFFF;&#xFDD0;&#x10FFFF;", "[[\"Character\",\"\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF\"]]"},
        {"&#1;&#13;&#x7F;", R"([["Character","\u0001\u000D\u007F"]])"},
        {"&#x10FFFF", "[[\"Character\",\"\xF4\x8F\xBF\xBF\"]]"},
        {"&#38;amp;", R"([["Character","&amp;"]])"},
        {"<a b='&#65;&#x42' c=\"&#x80\" d=&#0;>", "[[\"StartTag\",\"a\",{\"b\":\"AB\",\"c\":\"\xE2\x82\xAC\",\"d\":\"\xEF\xBF\xBD\"}]]"},
        {"&#65;", R"([["Character","A"]])", State::rcdata},
    });
}

TEST(Tokenizer, CdataInForeignContent) {
    // The flag comes from a tree builder; here from the callback of <svg>.
    struct Foreign {
        JsonTokens json;
        Tokenizer* t;
    };
    // Captures nothing; the tokenizer to steer comes in through user.
    auto on_token = [](void* user, const Token& token) {
        Foreign& f = *static_cast<Foreign*>(user);
        // The flag is set anew at each start tag: on at svg and off again at p, while the end tag
        // of svg leaves it alone. That is why the same "<![CDATA[" is text the first time and a
        // comment the second.
        if (token.kind == TokenKind::start_tag) tokenizer_set_foreign(*f.t, token.name == "svg");
        json_token(&f.json, token);
    };
    const std::string in = "<svg><![CDATA[a<b>]]]></svg><p><![CDATA[c]]>";
    // The cut may fall inside "<![CDATA[" or "]]>", and the flag set during the first feed must
    // still hold in the second. A fresh tokenizer each time keeps one offset from affecting the
    // next.
    for (std::size_t at = 0; at <= in.size(); ++at) {
        Tokenizer t;
        tokenizer_reset(t);
        Foreign f{{}, &t};
        tokenizer_feed(t, std::string_view(in).substr(0, at), on_token, &f);
        tokenizer_feed(t, std::string_view(in).substr(at), on_token, &f);
        tokenizer_finish(t, on_token, &f);
        EXPECT_EQ(json_close(f.json),
                  R"([["StartTag","svg",{}],["Character","a<b>]"],["EndTag","svg"],["StartTag","p",{}],)"
                  R"(["Comment","[CDATA[c]]"]])")
            << "split at " << at;
    }
}

// Inputs at the edges of each shortcut (a whole tag, a plain end tag, a
// declaration, an end tag in text, a reference in data or in a value, the
// "class=" test), each a little past where the shortcut must give up: fed
// whole, the states alone must give what the shortcuts give. A shortcut that
// disagrees with the states it stands for fails here whatever the expected
// tokens would be.
TEST(Tokenizer, TheShortcutsGiveWhatTheStatesAloneGive) {
    // The expected tokens are left empty because this test does not read them; the run by the
    // states alone is the reference. To cover a new edge, adding the input is enough.
    const Case cases[] = {
        {"<a href=x class=\"b c\" id='d'>t</a>", ""},
        {"<A HREF=X Class=Y>t</A>", ""},
        {"<a class=>x<a class>y<a class = 'z'>", ""},
        {"<a classx=1 class=2 class=3>", ""},
        {"<div class=\"a&amp;b&#x41;&#65&notit;&not=&lt\">", ""},
        {"<a title='&ampx &amp= &#; &#x; &#xZ &copy'>", ""},
        {"<a b=c&amp;d e=f&g>", ""},
        {"<a b=\"x\ry\r\nz\">", ""},
        {"<a\tb\r\nc\fd = e />", ""},
        {"<a/b>x<a / >y<br/>", ""},
        {"<a =b><a b==c><a b=c=d>", ""},
        {"<a b='c\0d'><a\0b><a b\0=c>", ""},
        {"</p></P></p ></p\tx></p/></pQ></p\0>", ""},
        {"</>x</ >y</3>", ""},
        {"<!-- a --><!----><!---><!--><!-- a --!> b --><!-- a - -- b -->", ""},
        {"<!-- a \r\n b --><!-- \0 -->", ""},
        {"<!DOCTYPE html><!doctype HTML><!DOCTYPE\r\nhtml ><!DOCTYPE html PUBLIC \"x\">", ""},
        {"<!DOCTYPE><!DOCTYPE \0><!DOCTYPEhtml>", ""},
        {"x&amp;y&amp z&#65;&#x41;&#;&#x;&notin;&notit;&noti;&a\xc3\xa9;&&&amp;", ""},
        {"&#0;&#x110000;&#xD800;&#128;&#x9F;&#99999999999;", ""},
        // Names without their ';': the longest legacy one, or none.
        {"&ampx &AMP &AMPx &Amp &noti &xyz; &xyz &frac12x &frac123 &eacutes &a1 &CounterClockwiseContourIntegral &", ""},
        {"&notin &notit; &not;x &ltlt; &lt3 &nbsp&nbsp;&copy2024 &emsp13x &blk34 &amp&amp&amp", ""},
        {"a&ampb&lt&gt</title>&copyc", "", State::rcdata, "title"},
        {"a</title>b</TITLE>c</title >d</titl>e</titles>", "", State::rcdata, "title"},
        {"a&amp;b</textarea\tx>", "", State::rcdata, "textarea"},
        {"a</style>b</STYLE/>", "", State::rawtext, "style"},
        {"a<!--<script>b</script>c</script>d", "", State::script_data, "script"},
        {"a</averyveryveryveryveryverylongnamethatgoesonandon>", "", State::rawtext,
         "averyveryveryveryveryverylongnamethatgoesonandon"},
        {"<svg><![CDATA[a]]b]]></svg>", ""},
    };
    // Unlike check, this goes on after a mismatch, so one run lists each input on which the
    // shortcuts and the states differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string states = tokenize(c, {}, false);
        EXPECT_EQ(tokenize(c, {}, true), states);
        EXPECT_EQ(json_tokenize(c.in, c.state, c.last_start_tag), states);
    }
}

TEST(Tokenizer, StateSetFromTheCallbackTakesEffectAtTheNextCharacter) {
    struct Builder {
        JsonTokens json;
        Tokenizer* t;
    };
    // Stands in for a tree builder, which alone knows that title and script hold text. It changes
    // the state while tokenizer_feed is still running on the same input.
    auto on_token = [](void* user, const Token& token) {
        Builder& b = *static_cast<Builder*>(user);
        if (token.kind == TokenKind::start_tag && token.name == "script") tokenizer_set_state(*b.t, State::script_data);
        if (token.kind == TokenKind::start_tag && token.name == "title") tokenizer_set_state(*b.t, State::rcdata);
        json_token(&b.json, token);
    };
    // If the tokenizer went on in the data state after either start tag, "<b>" or "<b)</x>" would
    // be read as markup. The last start tag is not set here, so the tokenizer must remember title
    // and script itself to know their end tags, and must be back in data to read "<script>" after
    // the title.
    const std::string in = "<title>a<b>&amp;</title><script>if(a<b)</x></script><p>";
    for (std::size_t at = 0; at <= in.size(); ++at) {
        Tokenizer t;
        tokenizer_reset(t);
        Builder b{{}, &t};
        tokenizer_feed(t, std::string_view(in).substr(0, at), on_token, &b);
        tokenizer_feed(t, std::string_view(in).substr(at), on_token, &b);
        tokenizer_finish(t, on_token, &b);
        EXPECT_EQ(json_close(b.json),
                  R"([["StartTag","title",{}],["Character","a<b>&"],["EndTag","title"],["StartTag","script",{}],)"
                  R"(["Character","if(a<b)</x>"],["EndTag","script"],["StartTag","p",{}]])")
            << "split at " << at;
    }
}

// An end tag in text is appropriate when its name is the last start tag's,
// whatever its length up to the forty letters an end tag name there is held
// to, whether the start tag came whole, cut by a feed or upper-cased, or was
// set from outside. A longer name never matches.
TEST(Tokenizer, TheLastStartTagOfAnyLengthMakesItsEndTagAppropriate) {
    // The first n letters of the alphabet repeated: 17 gives a to q, and 41 gives a to z and then
    // a to o.
    auto letters = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
        return s;
    };
    auto upper = [](std::string s) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which a plain char may have.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The names as written in the page, and whether the end tag is expected to end the text.
    struct Name {
        std::string start, end;
        bool ends_text;
    };
    // The lengths lie on both sides of 16 and of 40, with the case changed on either tag. The last
    // two rows have one name as the beginning of the other, so a comparison of only the shared
    // part would wrongly accept them.
    const Name names[] = {{"b", "b", true},
                          {letters(16), letters(16), true},
                          {letters(17), letters(17), true},
                          {letters(40), upper(letters(40)), true},
                          {upper(letters(20)), letters(20), true},
                          {letters(41), letters(41), false},
                          {"ab", "abc", false},
                          {letters(17), letters(16), false}};
    // Puts the tokenizer in rawtext after any start tag, so that names which are no real elements
    // can be used. user is a pair of the tokenizer and the JSON.
    auto rawtext_after_start = [](void* user, const Token& token) {
        auto& b = *static_cast<std::pair<Tokenizer*, JsonTokens>*>(user);
        if (token.kind == TokenKind::start_tag) tokenizer_set_state(*b.first, State::rawtext);
        json_token(&b.second, token);
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.start + " " + n.end);
        // The tokens carry names in lower case, but an end tag that does not match is text and
        // keeps the letters as written, which is why n.end is used unchanged there.
        const std::string lower_start = lower(n.start);
        const std::string in = "<" + n.start + ">x</" + n.end + ">y";
        const std::string start = R"([["StartTag",")" + lower_start + R"(",{}],)";
        // Has no opening bracket of its own, so it can follow the start tag's entry here and stand
        // alone after "[" in the check without a start tag. A rejected end tag leaves the
        // tokenizer in rawtext, so x, the tag and y form one Character entry.
        const std::string text = n.ends_text ? R"(["Character","x"],["EndTag",")" + lower_start + R"("],["Character","y"]])"
                                             : R"(["Character","x</)" + n.end + R"(>y"]])";
        for (std::size_t at = 0; at <= in.size(); ++at) {
            Tokenizer t;
            tokenizer_reset(t);
            std::pair<Tokenizer*, JsonTokens> b{&t, {}};
            tokenizer_feed(t, std::string_view(in).substr(0, at), rawtext_after_start, &b);
            tokenizer_feed(t, std::string_view(in).substr(at), rawtext_after_start, &b);
            tokenizer_finish(t, rawtext_after_start, &b);
            ASSERT_EQ(json_close(b.second), start + text) << "split at " << at;
        }
        // No start tag is read this time, so the name given to json_tokenize is all there is to
        // compare with. It is passed in lower case, as a start tag token would carry it.
        const std::string end_tag = "x</" + n.end + ">y";
        ASSERT_EQ(json_tokenize(end_tag, State::rawtext, lower_start), "[" + text) << "set from outside";
    }
}

// A tag of a name past the field cap, fed whole, has it cut at the cap as
// when it comes in pieces.
TEST(Tokenizer, ATagNamePastTheCapIsCutWhenFedWhole) {
    const std::string name(kMaxTokenField + 10, 'x');
    // Both kinds of tag are tried, each in a single feed, so that the whole tag is in view at
    // once.
    for (const std::string& in : {"</" + name + ">", "<" + name + ">"}) {
        Tokenizer t;
        tokenizer_reset(t);
        // Stays 0 if no tag token comes, so a dropped tag fails the check as well as one cut at
        // the wrong place.
        std::size_t size = 0;
        auto on = [](void* user, const Token& token) {
            if (token.kind == TokenKind::start_tag || token.kind == TokenKind::end_tag)
                *static_cast<std::size_t*>(user) = token.name.size();
        };
        tokenizer_feed(t, in, on, &size);
        tokenizer_finish(t, on, &size);
        EXPECT_EQ(size, kMaxTokenField) << in.substr(0, 2);
    }
}

}  // namespace
}  // namespace txtsieve::html

namespace txtsieve::html {
namespace {

// What the tokens of a long feed came to, without keeping their text.
struct Tally {
    // characters counts bytes of text, not tokens or letters; the others count tokens. End tags
    // are not counted.
    std::size_t characters = 0, tags = 0, comments = 0, doctypes = 0, ends = 0;
    std::size_t name = 0, data = 0, attributes = 0, value = 0, public_id = 0;
    std::string last_data_tail;  // the last few bytes of the last comment
    // The buffer being fed, from its first byte to one past its last. Whoever feeds must set both
    // before the feed if views_into_input is to mean anything.
    const char* fed_begin = nullptr;
    const char* fed_end = nullptr;
    bool views_into_input = true;  // every character run points into the feed
};

void tally(void* user, const Token& token) {
    Tally& t = *static_cast<Tally*>(user);
    switch (token.kind) {
        case TokenKind::character:
            t.characters += token.data.size();
            // Compares addresses, not contents: a copy of the text held by the tokenizer would
            // have the right bytes but lie outside the buffer. feed_long clears the bounds for
            // head and tail, so text there also turns the flag off; of the tests, only the one
            // that sets its own bounds reads it.
            if (token.data.data() < t.fed_begin || token.data.data() + token.data.size() > t.fed_end)
                t.views_into_input = false;
            break;
        case TokenKind::start_tag:
            ++t.tags;
            t.name = token.name.size();
            t.attributes = token.attributes.size();
            // The value of the last attribute kept, or 0 for a tag without any, as back() may not
            // be called on an empty list.
            t.value = token.attributes.empty() ? 0 : token.attributes.back().value.size();
            break;
        case TokenKind::comment:
            ++t.comments;
            t.data = token.data.size();
            t.last_data_tail = std::string(token.data.substr(token.data.size() - std::min<std::size_t>(token.data.size(), 4)));
            break;
        case TokenKind::doctype:
            ++t.doctypes;
            t.name = token.name.size();
            t.public_id = token.public_id.size();
            break;
        case TokenKind::end_tag: break;
        case TokenKind::end_of_file: ++t.ends; break;
    }
}

// Feeds head, `count` times `body` and then tail, in pieces of `body`'s size.
Tally feed_long(Tokenizer& t, std::string_view head, std::string_view body, std::size_t count, std::string_view tail) {
    // The reset comes first so that one tokenizer can serve several calls in a row; held then
    // shows what its buffers have grown to across them.
    tokenizer_reset(t);
    Tally out;
    tokenizer_feed(t, head, tally, &out);
    out.fed_begin = body.data();
    out.fed_end = body.data() + body.size();
    // Feeds the same buffer again and again, so a field of 100 MiB costs the test a single MiB.
    // The tokenizer sees one unbroken field that spans the feeds.
    for (std::size_t i = 0; i < count; ++i) tokenizer_feed(t, body, tally, &out);
    out.fed_begin = out.fed_end = nullptr;
    tokenizer_feed(t, tail, tally, &out);
    tokenizer_finish(t, tally, &out);
    return out;
}

// Adds up capacities and not sizes, because a cleared string or vector keeps its storage. The two
// vectors are multiplied by their element size to give bytes.
std::size_t held(const Tokenizer& t) {
    return t.tag_name.capacity() + t.comment.capacity() + t.public_id.capacity() + t.system_id.capacity() +
           t.arena.capacity() + t.spans.capacity() * sizeof(Tokenizer::Span) +
           t.attributes.capacity() * sizeof(Attribute);
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(TokenizerMemory, HundredMegabyteFieldsAreCutAtTheCap) {
    Tokenizer t;
    const std::string x(kMiB, 'x');
    // A comment and an attribute value of 100 MB each.
    Tally c = feed_long(t, "<!--", x, 100, "-->after");
    EXPECT_EQ(c.comments, 1u);
    EXPECT_EQ(c.data, kMaxTokenField);
    EXPECT_EQ(c.characters, 5u);
    // The same for a quoted value: the tag must still be handed on, cut, and the text after it
    // must come out as text.
    Tally a = feed_long(t, "<a alt=\"", x, 100, "\">after");
    EXPECT_EQ(a.tags, 1u);
    EXPECT_EQ(a.value, kMaxTokenField);
    EXPECT_EQ(a.characters, 5u);
    // A tag name, a bogus comment, a DOCTYPE name and id of 3 MB.
    Tally n = feed_long(t, "<a", x, 3, ">");
    EXPECT_EQ(n.name, kMaxTokenField);
    Tally b = feed_long(t, "<?", x, 3, ">");
    EXPECT_EQ(b.data, kMaxTokenField);
    Tally d = feed_long(t, "<!DOCTYPE ", x, 3, " PUBLIC 'id'>");
    EXPECT_EQ(d.name, kMaxTokenField);
    Tally p = feed_long(t, "<!DOCTYPE html PUBLIC '", x, 3, "'>");
    EXPECT_EQ(p.public_id, kMaxTokenField);
    // The four caps match the four strings that held adds up, and kMaxAttributeBytes the attribute
    // bytes; the last cap is slack for the vectors and for growth.
    EXPECT_LE(held(t), 4 * kMaxTokenField + kMaxAttributeBytes + kMaxTokenField) << "memory held after it all";
}

TEST(TokenizerMemory, ManyAttributesAreCutAtTheCaps) {
    Tokenizer t;
    // 100,000 distinct attributes: only the first kMaxAttributes are kept.
    std::string many;
    // The names a0 to a99999 must differ, since repeated names are dropped anyway and would not
    // reach the limit on the count.
    for (int i = 0; i < 100000; ++i) many += " a" + std::to_string(i) + "=v";
    Tally m = feed_long(t, "<p", many, 1, ">");
    EXPECT_EQ(m.attributes, kMaxAttributes);
    // Attributes of 1 MB each: their bytes together stop at kMaxAttributeBytes.
    std::string bigs;
    // Eight values of 1 MiB, so that the limit on the attributes' bytes together is tested with
    // few attributes.
    for (int i = 0; i < 8; ++i) bigs += " b" + std::to_string(i) + "=\"" + std::string(kMiB, 'v') + "\"";
    Tally v = feed_long(t, "<p", bigs, 1, ">");
    // Going past the limit cuts the attributes but must not lose the tag itself.
    EXPECT_EQ(v.tags, 1u);
    EXPECT_LE(t.arena.size(), kMaxAttributeBytes);
    EXPECT_LE(held(t), 2 * kMaxAttributeBytes + 2 * kMaxTokenField);
    tokenizer_reset(t);
    // 512 KiB. As held counts capacity, clearing the buffers in the reset would not be enough: it
    // has to release the large ones.
    EXPECT_LE(held(t), 512u << 10) << "a new page gives back what long fields took";
}

TEST(TokenizerMemory, TextIsHandedOnAsViewsIntoTheInputAndNeverHeld) {
    Tokenizer t;
    const std::string text(kMiB, 'w');
    // Text with no markup or reference in it, in each state that reads plain text; the tokenizer
    // is reused, so anything kept by one state would still show in the check after the loop.
    for (State s : {State::data, State::rcdata, State::rawtext, State::script_data, State::plaintext}) {
        tokenizer_reset(t);
        tokenizer_set_state(t, s);
        Tally out;
        out.fed_begin = text.data();
        out.fed_end = text.data() + text.size();
        for (int i = 0; i < 100; ++i) tokenizer_feed(t, text, tally, &out);
        // Checked without a call to tokenizer_finish, so all the text must already have been
        // handed on by the feeds, with nothing held back for later.
        EXPECT_EQ(out.characters, 100 * kMiB);
        EXPECT_TRUE(out.views_into_input);
    }
    // Far below the 1 MiB of one feed, so keeping even a single piece of the text would fail here.
    EXPECT_LE(held(t), 4096u);
}

TEST(TokenizerMemory, AFieldCutAtTheCapEndsOnAWholeCharacter) {
    Tokenizer t;
    // One byte longer than the cap, and a cut by bytes alone would keep the \xC3 without its \xA9.
    const std::string e = std::string(kMaxTokenField - 1, 'x') + "\xC3\xA9";  // the cap falls inside the é
    Tally c = feed_long(t, "<!--", e, 1, "-->");
    EXPECT_EQ(c.data, kMaxTokenField - 1) << "the cut é is left out whole";
}

}  // namespace
}  // namespace txtsieve::html
