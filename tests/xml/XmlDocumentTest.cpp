/*
 * Checks XmlDocument end to end: building a document with Create, AddAttrs and AddElement and
 * writing it out, the load and save round trip through files, path lookup with indexes and
 * positions, plain and enciphered attributes, and the six-field date-time parser. Most cases build
 * a tree with LoadText and compare it through Dump, whose e5 prefix marks an element read from an
 * empty-element tag and e6 one with start and end tags. Results are XmlResult codes with 0 for
 * success, and while a document has no root the calls give kXmlNoDocument or nullptr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include "crypto/ValueCipher.h"
#include "support/RealWatchText.h"
#include "support/TempDir.h"
#include "xml/ProtectedValueKey.h"
#include "xml/XmlDocument.h"
#include "xml/XmlResult.h"
#include "xml/XmlTestUtil.h"

namespace zq {
namespace {

using test::Dump;
using test::LoadText;

// Sample settings with a value padded by spaces and the attribute k given twice; the lookups below
// show the padding survives and that only the first k is read or changed.
const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<root>\n"
    "  <filecontent>\n"
    "    <proxy module_auth_port=\" 5100 \" k=\"a\" k=\"b\"/>\n"
    "  </filecontent>\n"
    "</root>";

TEST(XmlDocumentReport, RealWatchReportByteForByte) {
    // Built the way the real-watch report is: two records, the last added first.
    XmlDocument doc;
    // Create returns 1 when it makes a new root; the lifecycle case shows a second Create returns
    // 0 and changes nothing.
    ASSERT_EQ(doc.Create("RealWatchUnit", "gb2312", "1.0"), 1);
    XmlAttrList unit;
    unit.Add("ModuleID", "7");
    unit.Add("MagicCode", "840320");
    ASSERT_EQ(doc.AddAttrs(doc.GetRoot(), unit), 0);
    // Each row is KeyID, KeyValue, KeyPro and KeyValueType as text; the second row carries the
    // largest 32-bit and 16-bit unsigned values, which go out as given.
    const std::array<std::array<const char*, 4>, 2> records = {{{"1", "100", "2", "0"}, {"5", "4294967295", "65535", "1"}}};
    for (const auto& r : records) {
        XmlAttrList list;
        list.Add("KeyID", r[0]);
        list.Add("KeyValue", r[1]);
        list.Add("KeyPro", r[2]);
        list.Add("KeyValueType", r[3]);
        ASSERT_EQ(doc.AddElement(list, "RealWatchRecord", doc.GetRoot()), 0);
    }
    std::string text;
    ASSERT_EQ(doc.SaveToString(text), 0);
    EXPECT_EQ(text, test::kRealWatchText);
}

TEST(XmlDocumentLifecycle, CreateClearAndEmptyDocument) {
    XmlDocument doc;
    std::string text = "untouched";
    // Without a root SaveToString fails and leaves the caller's string as it was.
    EXPECT_EQ(doc.SaveToString(text), kXmlNoDocument);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(doc.Save(), kXmlNoDocument);

    EXPECT_EQ(doc.Create("RealWatchUnit", "gb2312", "1.0"), 1);
    EXPECT_EQ(doc.Create("Other", "utf-8", "2.0"), 0);
    ASSERT_EQ(doc.SaveToString(text), 0);
    // The second Create kept the first root, encoding and version, and an empty root is written as
    // a start and end tag pair, not a self-closing tag.
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<RealWatchUnit>\n</RealWatchUnit>");

    doc.SetFilePath("kept");
    // Clear drops the root and every node but keeps the stored file path.
    doc.Clear();
    EXPECT_EQ(doc.GetRoot(), nullptr);
    EXPECT_TRUE(doc.Nodes().empty());
    EXPECT_EQ(doc.GetFilePath(), "kept");
}

TEST(XmlDocumentLifecycle, EveryOperationNeedsARoot) {
    // While the document has no root, each lookup returns nullptr and each attribute call
    // kXmlNoDocument, even for an element from a separate store, which is left without attributes.
    XmlDocument doc;
    XmlNodeStore store;
    XmlElementPtr owned = store.Make<XmlElement>("e");
    XmlElement& e = *owned;
    std::string out;
    XmlNodePos pos;
    EXPECT_EQ(doc.FindNode("a", 0), nullptr);
    EXPECT_EQ(doc.FindNode("a", &pos, 0), nullptr);
    EXPECT_EQ(doc.FindNodeByAttr("a", "k", "v"), nullptr);
    EXPECT_EQ(doc.GetAttr(&e, "k", out), kXmlNoDocument);
    EXPECT_EQ(doc.SetAttr(&e, "k", "v"), kXmlNoDocument);
    EXPECT_EQ(doc.SetAttr("a", "k", "v"), kXmlNoDocument);
    EXPECT_TRUE(e.Attributes().empty());
}

TEST(XmlDocumentLifecycle, SaveAndLoadAFile) {
    test::TempDir dir;
    XmlDocument doc(dir.File("doc.xml"));
    ASSERT_EQ(LoadText(doc, kSettings), 0);
    // Save writes to the path given to the constructor, and the file holds exactly what
    // SaveToString produces.
    ASSERT_EQ(doc.Save(), 0);
    std::string text;
    ASSERT_EQ(doc.SaveToString(text), 0);
    EXPECT_EQ(dir.Read("doc.xml"), text);

    XmlDocument copy;
    EXPECT_EQ(copy.Load(dir.File("doc.xml")), 0);
    EXPECT_EQ(copy.GetFilePath(), dir.File("doc.xml"));
    EXPECT_EQ(Dump(copy), Dump(doc));

    // A failed load stores its path, and a file it cannot open leaves the tree.
    EXPECT_EQ(copy.Load(dir.File("missing.xml")), kXmlCannotRead);
    EXPECT_EQ(copy.GetFilePath(), dir.File("missing.xml"));
    EXPECT_EQ(Dump(copy), Dump(doc));
    EXPECT_EQ(copy.Save(), kXmlOk);  // to the stored path
    EXPECT_EQ(dir.Read("missing.xml"), text);

    copy.SetFilePath(dir.File("no/such/dir.xml"));
    // A path inside a directory that does not exist makes Save report kXmlNoDocument, the same
    // code as a missing root.
    EXPECT_EQ(copy.Save(), kXmlNoDocument);
    XmlDocument unnamed;
    // An empty path is refused with kXmlNoDocument rather than kXmlCannotRead.
    EXPECT_EQ(unnamed.Load(""), kXmlNoDocument);
}

// Only a regular file is read. A folder (what a container's bind mount of a
// missing file makes) reported a size of about 2^63 and the load asked for
// that much memory; a pipe would have held the load until a writer came.
TEST(XmlDocumentLifecycle, OnlyARegularFileIsLoaded) {
    test::TempDir dir;
    dir.Write("doc.xml", kSettings);
    dir.Write("empty.xml", "");
    std::filesystem::create_directory(dir.File("folder.xml"));
    ASSERT_EQ(mkfifo(dir.File("pipe.xml").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.File("doc.xml"), dir.File("link.xml"));
    // A folder, a pipe and an empty file each give kXmlCannotRead, while a symbolic link is
    // followed to the file behind it.
    const std::pair<const char*, int> cases[] = {
        {"folder.xml", kXmlCannotRead}, {"pipe.xml", kXmlCannotRead}, {"empty.xml", kXmlCannotRead},
        {"link.xml", kXmlOk},  // a link to a regular file is that file
    };
    for (const auto& [name, result] : cases) {
        XmlDocument doc;
        EXPECT_EQ(doc.Load(dir.File(name)), result) << name;
        // None of the refusals counts as running out of memory, and a root exists only after a
        // load that succeeded.
        EXPECT_FALSE(doc.LoadRanOutOfMemory()) << name;
        EXPECT_EQ(doc.GetRoot() != nullptr, result == kXmlOk) << name;
    }
}

TEST(XmlDocumentLookup, FindNodeByIndex) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, kSettings), 0);
    XmlElement* proxy = doc.FindNode("filecontent/proxy", 0);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->GetName(), "proxy");
    // Index 1 asks for a second proxy, which does not exist; -1 picks the last match, here the
    // only one.
    EXPECT_EQ(doc.FindNode("filecontent/proxy", 1), nullptr);
    EXPECT_EQ(doc.FindNode("filecontent/proxy", -1), proxy);
    // The third argument starts the search at the given element, so the path is relative to
    // filecontent.
    EXPECT_EQ(doc.FindNode("proxy", 0, doc.FindNode("filecontent", 0)), proxy);
    std::string port;
    EXPECT_EQ(doc.GetAttr(proxy, "module_auth_port", port), 0);
    // The value comes back verbatim; no trimming happens.
    EXPECT_EQ(port, " 5100 ");
}

TEST(XmlDocumentLookup, PositionsAndNextNode) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><i n=\"0\"/><x/><i n=\"1\"/><i n=\"2\"/></r>"), 0);
    XmlNodePos pos;
    XmlElement* second = doc.FindNode("i", &pos, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(pos.parent, doc.GetRoot());
    // The index counts every child of the parent, so the second i sits at 2 because the x element
    // stands before it.
    EXPECT_EQ(pos.index, 2);
    EXPECT_EQ(pos.name, "i");

    // FindNextNode moves pos to the next child of the same name, passing other elements, and
    // returns it.
    XmlElement* third = XmlDocument::FindNextNode(&pos);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(pos.index, 3);
    EXPECT_EQ(XmlDocument::FindNextNode(&pos), nullptr);
    EXPECT_EQ(pos.index, 3);  // unchanged at the end
    EXPECT_EQ(XmlDocument::FindNextNode(nullptr), nullptr);
    XmlNodePos invalid;
    EXPECT_EQ(XmlDocument::FindNextNode(&invalid), nullptr);

    XmlNodePos untouched{nullptr, 7, "kept"};
    // A negative index returns the last match without writing the position, so untouched keeps
    // index 7 here and after the failed index 3.
    EXPECT_EQ(doc.FindNode("i", &untouched, -1), third);  // the last, position not written
    EXPECT_EQ(doc.FindNode("i", &untouched, 3), nullptr);
    EXPECT_EQ(untouched.index, 7);
    // With a null position pointer the lookup returns nullptr even though an i exists.
    EXPECT_EQ(doc.FindNode("i", nullptr, 0), nullptr);
}

TEST(XmlDocumentLookup, FindNodeByAttrStopsAtAMatchWithoutTheAttribute) {
    XmlDocument doc;
    // FindNodeByAttr visits the i elements in order and compares only each one's first k: the
    // first i has 1, the second matches 2, and the third has no k, so neither 3 nor 4 is ever
    // found.
    ASSERT_EQ(LoadText(doc, "<r><i k=\"1\"/><i k=\"2\" k=\"3\"/><i/><i k=\"4\"/></r>"), 0);
    EXPECT_EQ(doc.FindNodeByAttr("i", "k", "2"), doc.GetRoot()->GetChild(1));
    EXPECT_EQ(doc.FindNodeByAttr("i", "k", "3"), nullptr);  // only the first k counts
    EXPECT_EQ(doc.FindNodeByAttr("i", "k", "4"), nullptr);  // the third i ends the search
    EXPECT_EQ(doc.FindNodeByAttr("j", "k", "1"), nullptr);
}

TEST(XmlDocumentAttributes, GetAndSetByPath) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><i k=\"1\"/><i k=\"2\"/><j/></r>"), 0);
    std::string out = "stale";
    // The trailing argument picks among same-named matches: 1 is the second i, whose k is 2.
    EXPECT_EQ(doc.GetAttr("i", "k", out, 1), 0);
    EXPECT_EQ(out, "2");
    EXPECT_EQ(doc.GetAttr("i", "k", out, -1), kXmlNoMatch);  // negative: nothing, though i matches
    // A failed lookup clears out, so the earlier value does not linger.
    EXPECT_EQ(out, "");
    EXPECT_EQ(doc.GetAttr("i", "k", out, 2), kXmlNoMatch);
    // j exists but lacks k, which kXmlNoAttribute tells apart from a missing element.
    EXPECT_EQ(doc.GetAttr("j", "k", out), kXmlNoAttribute);

    EXPECT_EQ(doc.SetAttr("i", "k", "first", -1), 0);  // negative: the first match
    // An attribute the element lacks is appended after its existing ones, as the dump below shows.
    EXPECT_EQ(doc.SetAttr("i", "new", "v", 1), 0);
    EXPECT_EQ(doc.SetAttr("i", "k", "v", 2), kXmlNoMatch);
    EXPECT_EQ(doc.SetAttr(nullptr, "k", "v"), kXmlNoDocument);
    EXPECT_EQ(doc.GetAttr(nullptr, "k", out), kXmlNoDocument);
    EXPECT_EQ(Dump(doc), "e6:r[e5:i{k=first} e5:i{k=2,new=v} e5:j]");
}

TEST(XmlDocumentAttributes, SetChangesOnlyTheFirstOfTwoSameNamed) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, kSettings), 0);
    XmlElement* proxy = doc.FindNode("filecontent/proxy", 0);
    EXPECT_EQ(doc.SetAttr(proxy, "k", "c"), 0);
    // The value changes in place, so the attribute order and the second k stay.
    EXPECT_EQ(Dump(*proxy), "e5:proxy{module_auth_port= 5100 ,k=c,k=b}");
}

TEST(XmlDocumentAttributes, GetByPathLoadsTheStoredFileFirst) {
    test::TempDir dir;
    dir.Write("settings.kvd", kSettings);
    XmlDocument doc(dir.File("settings.kvd"));
    std::string port;
    // The document has a path but no tree yet; the path form of GetAttr loads the file first and
    // then looks up.
    EXPECT_EQ(doc.GetAttr("filecontent/proxy", "module_auth_port", port), 0);
    EXPECT_EQ(port, " 5100 ");

    XmlDocument unnamed;
    EXPECT_EQ(unnamed.GetAttr("filecontent/proxy", "module_auth_port", port), kXmlNoDocument);
    XmlDocument missing(dir.File("missing.kvd"));
    // A stored path that cannot be read gives kXmlCannotRead and clears the output.
    EXPECT_EQ(missing.GetAttr("filecontent/proxy", "module_auth_port", port), kXmlCannotRead);
    EXPECT_EQ(port, "");
}

TEST(XmlDocumentAttributes, ProtectedValuesAreStoredEnciphered) {
    EXPECT_STREQ(ProtectedValueKey(), "wqm");  // the build's default
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><i/></r>"), 0);
    XmlElement* i = doc.FindNode("i", 0);
    EXPECT_EQ(doc.SetEncryptedAttr("i", "pw", "secret1"), 0);
    EXPECT_EQ(doc.SetEncryptedAttr(i, "empty", ""), 0);

    std::string stored;
    ASSERT_EQ(doc.GetAttr(i, "pw", stored), 0);
    // SetEncryptedAttr stores ValueCipher's output under the key from ProtectedValueKey(), so
    // plain GetAttr sees the enciphered text while GetEncryptedAttr turns it back.
    EXPECT_EQ(stored, ValueCipher().Encrypt("wqm", "secret1"));
    EXPECT_EQ(stored.size(), 17u);  // one block of hex digits and the count digit
    ASSERT_EQ(doc.GetAttr(i, "empty", stored), 0);
    // An empty value is stored empty, not enciphered.
    EXPECT_EQ(stored, "");

    std::string plain;
    EXPECT_EQ(doc.GetEncryptedAttr("i", "pw", plain), 0);
    EXPECT_EQ(plain, "secret1");
    EXPECT_EQ(doc.GetEncryptedAttr(i, "pw", plain), 0);
    EXPECT_EQ(plain, "secret1");
    EXPECT_EQ(doc.GetEncryptedAttr(i, "empty", plain), 0);
    EXPECT_EQ(plain, "");
    EXPECT_EQ(doc.GetEncryptedAttr(i, "none", plain), kXmlNoAttribute);
    // A path that finds no element gives kXmlNoMatch, while a missing attribute on a found element
    // gives kXmlNoAttribute.
    EXPECT_EQ(doc.SetEncryptedAttr("x", "pw", "v"), kXmlNoMatch);
}

TEST(XmlDocumentDateTime, ParsesSixFields) {
    struct Case {
        const char* text;
        bool ok;
        std::array<int32_t, 6> fields;  // -7 marks a field left unwritten
    };
    // The text is read as year-month-day hour:minute:second; each of the first five fields ends at
    // its separator (dash, dash, blank, colon, colon) and the last runs to the end, and a field is
    // written only once its separator is found, so "2010-05-17" writes year and month but not the
    // day, which lacks its blank, and "2010/05/17" writes nothing.
    const Case cases[] = {
        {"2010-5-17 9:05:30", true, {2010, 5, 17, 9, 5, 30}},
        {"2010-05-17 09:05:", false, {2010, 5, 17, 9, 5, -7}},
        {"2010/05/17", false, {-7, -7, -7, -7, -7, -7}},
        {"2010-05-17", false, {2010, 5, -7, -7, -7, -7}},
        {"", false, {-7, -7, -7, -7, -7, -7}},
        {" +1-x-- -3:99999999999:1z", true, {1, 0, 0, -3, INT32_MAX, 1}},
    };
    for (const Case& c : cases) {
        std::array<int32_t, 6> fields;
        fields.fill(-7);
        // The last case shows how each piece is read: " +1" gives 1, "x" and "-" give 0, "-3"
        // stays negative, "99999999999" is clamped to INT32_MAX and "1z" gives 1; an empty final
        // piece, as after "09:05:", fails.
        EXPECT_EQ(XmlDocument::ParseDateTimeText(c.text, fields.data()), c.ok) << c.text;
        EXPECT_EQ(fields, c.fields) << c.text;
    }
}

}  // namespace
}  // namespace zq
