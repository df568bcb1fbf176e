/*
 * Checks XmlParser over text in memory and in files: the trees good input builds, the result code
 * and error text bad input gives, the partial tree it leaves, and how file and buffer arguments
 * are refused. RecordingParser overrides the ParseError hook to keep each message while passing
 * its code through, so a case can check both. Each parse replaces the document's tree, even on
 * failure, and Dump renders the outcome with e5 for an element from an empty-element tag or one
 * whose end tag was never read, and e6 for one closed by its end tag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"
#include "xml/XmlParser.h"
#include "xml/XmlResult.h"
#include "xml/XmlTestUtil.h"

namespace zq {
namespace {

namespace msg = xml_messages;
using test::Dump;

// Keeps the texts that pass through the error hook.
class RecordingParser : public XmlParser {
public:
    using XmlParser::XmlParser;
    std::vector<std::string> messages;

protected:
    // Hands back the code it was given, so the result the cases see is the code the parser raised.
    int ParseError(int code, const char* message) override {
        messages.emplace_back(message);
        return code;
    }
};

struct ParseCase {
    const char* name;
    std::string text;
    std::string tree;  // Dump of the document afterwards
};

// Names a case by its name alone in gtest output, instead of dumping its fields.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParsedTree : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsedTree, Builds) {
    XmlDocument doc;
    RecordingParser parser(doc);
    const ParseCase& c = GetParam();
    EXPECT_EQ(parser.ParseMemory(c.text.data(), c.text.size()), kXmlOk);
    // Good input raises nothing through the hook.
    EXPECT_TRUE(parser.messages.empty());
    EXPECT_EQ(Dump(doc), c.tree);
    ASSERT_NE(doc.GetRoot(), nullptr);
}

// A 64-character name, the longest accepted; NameOf65Characters below fails.
const std::string kLong64(64, 'n');

// Whitespace-only text between children makes no node, but text with anything else keeps all its
// whitespace; lt, gt, amp, quot and apos are decoded once, so &amp;lt; gives &lt;, while &#65;, &x
// and &lt without a semicolon stay; a second top-level element is dropped with its children while
// later comments and text stay; a byte order mark is skipped only at the head; high and zero bytes
// are ordinary text; a stray byte where > belongs still ends the start tag and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Xml, ParsedTree,
    ::testing::Values(
        ParseCase{"EmptyElementTag", "<a/>", "e5:a"},
        ParseCase{"StartAndEndTag", "<a></a>", "e6:a"},
        ParseCase{"TextKeepsItsWhitespace", "<a>\n   hi\n</a>", "e6:a[text:'\n   hi\n']"},
        ParseCase{"WhitespaceAroundChildMakesNoText", "<a>\n  <b/>\n</a>", "e6:a[e5:b]"},
        ParseCase{"TextBetweenChildren", "<a><b/> x y <c/>z</a>", "e6:a[e5:b text:' x y ' e5:c text:'z']"},
        ParseCase{"SpacesAroundEquals", "<a k \t= \n\"v\" j=\"\"/>", "e5:a{k=v,j=}"},
        ParseCase{"RepeatedAttributeNamesStay", "<a k=\"1\" k=\"2\"/>", "e5:a{k=1,k=2}"},
        ParseCase{"EntitiesInAttribute", "<a k=\"&lt;b&gt;\" j=\"&amp;lt;\" n=\"&#65;&x\"/>",
                  "e5:a{k=<b>,j=&lt;,n=&#65;&x}"},
        ParseCase{"EntitiesInText", "<a>&quot;&apos;&amp;&amp;amp;&lt</a>", "e6:a[text:'\"'&&amp;&lt']"},
        ParseCase{"CommentsAndCDataAreTakenAsTheyAre",
                  "<a><!-- -a--b &lt; --><![CDATA[x]]y]]]><![CDATA[]]><!----></a>",
                  "e6:a[comment:' -a--b &lt; ' cdata:'x]]y]' cdata:'' comment:'']"},
        ParseCase{"DeclarationCommentRoot",
                  "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<!-- c -->\n<r/>",
                  "decl:xml{version=1.0,encoding=gb2312} comment:' c ' e5:r"},
        ParseCase{"SeveralDeclarations", "<?a?><?b k=\"v\" ?><r/>", "decl:a decl:b{k=v} e5:r"},
        ParseCase{"SecondTopLevelElementIsDropped", "<a><x/></a><b><y/></b><!--c--><c/>t",
                  "e6:a[e5:x] comment:'c' text:'t'"},
        ParseCase{"ByteOrderMarkSkippedAtTheHead", "\xEF\xBB\xBF <a>\xEF\xBB\xBF</a>", "e6:a[text:'\xEF\xBB\xBF']"},
        ParseCase{"HighBytesAreText", "<a k=\"\xFF\x80\">\xFF\xFE\x80</a>", "e6:a{k=\xFF\x80}[text:'\xFF\xFE\x80']"},
        ParseCase{"ZeroBytesAreText", std::string("<a>x\0y</a>", 10), std::string("e6:a[text:'x\0y']", 16)},
        ParseCase{"NameOf64Characters", "<" + kLong64 + " " + kLong64 + "=\"v\"></" + kLong64 + ">",
                  "e6:" + kLong64 + "{" + kLong64 + "=v}"},
        ParseCase{"AllNameCharacters", "<#$%-.09@AZ_`az~/>", "e5:#$%-.09@AZ_`az~"},
        ParseCase{"AnyByteEndsTheStartTag", "<a k=\"v\"?x</a>", "e6:a{k=v}[text:'x']"},
        ParseCase{"TextAfterTheRoot", "<a/> tail ", "e5:a text:' tail '"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

struct FailCase {
    const char* name;
    std::string text;
    int result;
    const char* message;  // first text through the error hook; null for none
    std::string tree;     // what stays in the document
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ParseFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ParseFailure, GivesCodeAndKeepsPartialTree) {
    XmlDocument doc;
    ASSERT_EQ(test::LoadText(doc, "<old><x/></old>"), 0);  // replaced whatever happens
    RecordingParser parser(doc);
    const FailCase& c = GetParam();
    EXPECT_EQ(parser.ParseMemory(c.text.data(), c.text.size()), c.result);
    if (c.message == nullptr) {
        EXPECT_TRUE(parser.messages.empty());
    } else {
        ASSERT_EQ(parser.messages.size(), 1u);
        EXPECT_EQ(parser.messages[0], c.message);
    }
    EXPECT_EQ(Dump(doc), c.tree);
    // Clear also removes a partial tree left by a failure.
    doc.Clear();
    EXPECT_EQ(doc.GetRoot(), nullptr);
}

// The tree keeps what was built up to the failure: in ColonEndsName the name stops at the colon,
// the rest becomes text and the missing end tag fails; a 65-character name keeps its first 64
// characters and then fails as an attribute; a declaration inside or after the root fails on its
// name; an end tag after a closed root still fails; and a failure inside a dropped second element
// still fails the parse.
INSTANTIATE_TEST_SUITE_P(
    Xml, ParseFailure,
    ::testing::Values(
        // No root element: always 8, whatever the hook saw.
        FailCase{"Empty", "", 8, msg::kMustBeginWithLt, ""},
        FailCase{"OnlyWhitespace", " \r\n\t", 8, msg::kMustBeginWithLt, ""},
        FailCase{"OnlyComment", "<!-- c -->", 8, nullptr, "comment:' c '"},
        FailCase{"TextFirst", "x<a/>", 8, msg::kMustBeginWithLt, ""},
        FailCase{"OnlyDeclaration", "<?xml version=\"1.0\"?> ", 8, msg::kMustBeginWithLt, "decl:xml{version=1.0}"},
        FailCase{"TextAfterDeclaration", "<?xml?>x<a/>", 8, msg::kMustBeginWithLt, "decl:xml"},
        FailCase{"DeclarationWithoutName", "<? v=\"1\"?><a/>", 8, msg::kDeclarationNameEmpty, ""},
        FailCase{"DeclarationWithoutEnd", "<?xml v=\"1\">", 8, msg::kDeclarationEnd, "decl:xml{v=1}"},
        FailCase{"DocumentType", "<!DOCTYPE a><a/>", 8, msg::kUnexpectedNodeType, ""},
        FailCase{"LoneLessThan", "<", 8, msg::kNodeUnexpectedEnd, ""},
        FailCase{"EndTagFirst", "</a>", 8, msg::kNodeUnexpectedEnd, ""},
        FailCase{"BlankAfterLessThan", "< a/>", 8, msg::kNameUnexpectedChar, ""},
        FailCase{"ByteOrderMarkLater", " \xEF\xBB\xBF<a/>", 8, msg::kMustBeginWithLt, ""},
        // From the root's name on, the failure keeps its own code.
        FailCase{"UnclosedRoot", "<a>", 6, msg::kNodeUnexpectedEnd, "e5:a"},
        FailCase{"SlashWithoutGreaterThan", "<a/ >", 6, msg::kNodeUnexpectedEnd, "e5:a"},
        FailCase{"SlashAtEnd", "<a k=\"1\"/", 6, msg::kNodeUnexpectedEnd, "e5:a{k=1}"},
        FailCase{"EndTagOtherName", "<a><b></c></a>", 8, msg::kNameMismatch, "e5:a[e5:b]"},
        FailCase{"EndTagOtherCase", "<a></A>", 8, msg::kNameMismatch, "e5:a"},
        FailCase{"BlankBeforeEndTagClose", "<a></a >", 6, msg::kNodeUnexpectedEnd, "e5:a"},
        FailCase{"EndTagAfterRoot", "<a></a></b>", 6, msg::kNodeUnexpectedEnd, "e6:a"},
        FailCase{"AttributeWithoutEquals", "<a k></a>", 6, msg::kAttributeFormat, "e5:a"},
        FailCase{"SingleQuotedAttribute", "<a k='v'/>", 6, msg::kAttributeFormat, "e5:a"},
        FailCase{"AttributeValueUnclosed", "<a j=\"1\" k=\"v/>", 6, msg::kAttributeUnexpectedEnd, "e5:a{j=1}"},
        FailCase{"CommentUnclosed", "<a>t<!-- x --</a>", 6, msg::kCommentEnd, "e5:a[text:'t']"},
        FailCase{"CDataUnclosed", "<a><![CDATA[x]]</a>", 6, msg::kCDataEnd, "e5:a"},
        FailCase{"DocumentTypeInside", "<a><!DOCTYPE x></a>", 7, msg::kUnexpectedNodeType, "e5:a"},
        FailCase{"DeclarationInside", "<a><?pi?></a>", 8, msg::kNameUnexpectedChar, "e5:a"},
        FailCase{"DeclarationAfterRoot", "<a/><?pi?>", 8, msg::kNameUnexpectedChar, "e5:a"},
        FailCase{"LessThanAtEnd", "<a><", 6, msg::kNodeUnexpectedEnd, "e5:a"},
        FailCase{"NameOf65Characters", "<" + std::string(65, 'n') + "/>", 6, msg::kAttributeFormat,
                 "e5:" + std::string(64, 'n')},
        FailCase{"ColonEndsName", "<a:b/>", 6, msg::kNodeUnexpectedEnd, "e5:a[text:'b/>']"},
        FailCase{"FailureInsideDroppedElement", "<a/><b><c>", 6, msg::kNodeUnexpectedEnd, "e5:a"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST(XmlParserFile, ResultsForPathsAndFiles) {
    test::TempDir dir;
    dir.Write("empty.xml", "");
    dir.Write("good.xml", "<a k=\"v\"/>");
    XmlDocument doc;
    XmlParser parser(doc);
    EXPECT_EQ(parser.ParseFile(dir.File("good.xml")), kXmlOk);
    EXPECT_EQ(Dump(doc), "e5:a{k=v}");
    // Failures before the text is in hand leave the document as it was.
    EXPECT_EQ(parser.ParseFile(""), kXmlNoPath);
    EXPECT_EQ(parser.ParseFile(dir.File("missing.xml")), kXmlCannotRead);
    // A missing file and an empty file both give kXmlCannotRead.
    EXPECT_EQ(parser.ParseFile(dir.File("empty.xml")), kXmlCannotRead);
    EXPECT_EQ(Dump(doc), "e5:a{k=v}");
}

TEST(XmlParserMemory, NullBufferIsEmptyAndInputIsCopied) {
    XmlDocument doc;
    XmlParser parser(doc);
    // A null buffer gives kXmlNoDocument whatever the length.
    EXPECT_EQ(parser.ParseMemory(nullptr, 10), kXmlNoDocument);
    std::string text = "<a k=\"v\">t</a>";
    EXPECT_EQ(parser.ParseMemory(text.data(), text.size()), kXmlOk);
    text.assign(text.size(), 'z');  // the tree refers to nothing of the input
    EXPECT_EQ(Dump(doc), "e6:a{k=v}[text:'t']");
    // Only `length` bytes are read, even if more follow.
    EXPECT_EQ(parser.ParseMemory("<b/><c/>", 4), kXmlOk);
    EXPECT_EQ(Dump(doc), "e5:b");
}

TEST(XmlParserMemory, BytesMayLieInsideTheTreeTheyReplace) {
    XmlDocument doc;
    ASSERT_EQ(test::LoadText(doc, "<a k=\"&lt;b x=&quot;1&quot;&gt;t&lt;/b&gt;\"/>"), kXmlOk);
    const std::string& inner = doc.GetRoot()->Attributes()[0].value;  // destroyed by the load below
    // Passes only if LoadFromMemory takes the bytes before it frees the old tree that holds them;
    // the decoded attribute value becomes the new document.
    EXPECT_EQ(doc.LoadFromMemory(inner.data(), inner.size()), kXmlOk);
    EXPECT_EQ(Dump(doc), "e6:b{x=1}[text:'t']");
}

}  // namespace
}  // namespace zq
