#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/tokenizer_json.h"

namespace txtsieve::html {
namespace {

struct Case {
    std::string in;
    std::string tokens;  // the JSON array html_tokens prints
    State state = State::data;
    std::string last_start_tag = "";
};

// Each case whole, cut in two at every offset, and one byte at a time: the
// tokens must be the same every way.
void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(json_tokenize(c.in, c.state, c.last_start_tag), c.tokens);
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            const std::size_t split[] = {at};
            ASSERT_EQ(json_tokenize(c.in, c.state, c.last_start_tag, split), c.tokens) << "split at " << at;
        }
        std::vector<std::size_t> every(c.in.size());
        for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
        ASSERT_EQ(json_tokenize(c.in, c.state, c.last_start_tag, every), c.tokens) << "one byte at a time";
    }
}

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
    });
}

TEST(Tokenizer, Tags) {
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
    });
}

TEST(Tokenizer, Comments) {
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
        {std::string("<!--\0-->", 8), "[[\"Comment\",\"\xEF\xBF\xBD\"]]"},
        {std::string("<?\0>", 4), "[[\"Comment\",\"?\xEF\xBF\xBD\"]]"},
    });
}

TEST(Tokenizer, Doctype) {
    check({
        {"<!DOCTYPE html>", R"([["DOCTYPE","html",null,null,true]])"},
        {"<!doctype HTML>", R"([["DOCTYPE","html",null,null,true]])"},
        {"<!DOCTYPEhtml>", R"([["DOCTYPE","html",null,null,true]])"},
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
        {std::string("<!DOCTYPE \0a\0 PUBLIC '\0'>", 25),
         "[[\"DOCTYPE\",\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\",\"\xEF\xBF\xBD\",null,true]]"},
        {std::string("<!DOCTYPE a b\0c>", 16), R"([["DOCTYPE","a",null,null,false]])"},
    });
}

TEST(Tokenizer, TextStates) {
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

TEST(Tokenizer, ScriptData) {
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
        {"<!--", R"([["Character","<!--"]])", State::script_data, "script"},
        {"<!--<script>", R"([["Character","<!--<script>"]])", State::script_data, "script"},
    });
}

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
    });
}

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
    auto on_token = [](void* user, const Token& token) {
        Foreign& f = *static_cast<Foreign*>(user);
        if (token.kind == TokenKind::start_tag) tokenizer_set_foreign(*f.t, token.name == "svg");
        json_token(&f.json, token);
    };
    const std::string in = "<svg><![CDATA[a<b>]]]></svg><p><![CDATA[c]]>";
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

TEST(Tokenizer, StateSetFromTheCallbackTakesEffectAtTheNextCharacter) {
    struct Builder {
        JsonTokens json;
        Tokenizer* t;
    };
    auto on_token = [](void* user, const Token& token) {
        Builder& b = *static_cast<Builder*>(user);
        if (token.kind == TokenKind::start_tag && token.name == "script") tokenizer_set_state(*b.t, State::script_data);
        if (token.kind == TokenKind::start_tag && token.name == "title") tokenizer_set_state(*b.t, State::rcdata);
        json_token(&b.json, token);
    };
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

}  // namespace
}  // namespace txtsieve::html
