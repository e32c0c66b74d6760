// The XML model: parsing, serialising, element handles, the namespace rule and files.
#include "foundation/xml.h"

#include "common/capturelogger.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "common/tempfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

// Every test that writes through this helper also checks that ToXML succeeds and that ToXMLLength
// predicts the written size exactly, in UTF-16 units.
std::u16string Write(const CXMLDocument& doc) {
  std::u16string out;
  EXPECT_TRUE(doc.ToXML(out));
  EXPECT_EQ(out.size(), doc.ToXMLLength());
  return out;
}

// ---------------------------------------------------------------------------------------
// Parsing and writing back

TEST(XMLParse, AcceptedDocumentsWriteBackAsExpected) {
  // The rows show how the writer normalises: white space around the root and before text is
  // dropped while trailing text space stays, empty elements are self-closed, child elements come
  // before the element's text, attributes are sorted by name in double quotes, and a repeated
  // attribute keeps its first value.
  struct SCase {
    std::u16string input;
    std::u16string output;
  } cases[] = {
      {u"<a/>", u"<a/>"},
      {u"  \r\n<a></a>\t", u"<a/>"},
      {u"<a>  word  </a>", u"<a>word  </a>"},
      {u"<a>x<b/>y</a>", u"<a><b/>xy</a>"},
      {u"<a z='1' b=\"2\"  m = '3' />", u"<a b=\"2\" m=\"3\" z=\"1\"/>"},
      {u"<a n='1' n='2'/>", u"<a n=\"1\"/>"},
      {u"<a v='say \"hi\"' w=\"it's\"/>", u"<a v=\"say &quot;hi&quot;\" w=\"it&apos;s\"/>"},
      {u"<a><b><c>deep</c></b><b/></a>", u"<a><b><c>deep</c></b><b/></a>"},
      {u"<kov:A xmlns:kov='urn:x'>t</kov:A>", u"<kov:A xmlns:kov=\"urn:x\">t</kov:A>"},
      {u"<a\tb='1'\n/>", u"<a b=\"1\"/>"},
      {u"<a>1 &lt; 2 &amp;&amp; 3 &gt; 2</a>", u"<a>1 &lt; 2 &amp;&amp; 3 &gt; 2</a>"},
      // Comments and DOCTYPE declarations are read as elements whose names begin with '!'.
      {u"<a><!DOCTYPE/></a>", u"<a><!DOCTYPE/></a>"},
      // A processing instruction may stand anywhere; the declaration is written in one form.
      {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", u"<?xml version='1.0' encoding='UTF-8'?><a/>"},
      {u"<a><?pi x='1' ?></a>", u"<?xml version='1.0' encoding='UTF-8'?><a/>"},
      {u"<?xml ?><a/>", u"<?xml version='1.0' encoding='UTF-8'?><a/>"},
      {u"<a/><?tail a='b'?>", u"<?xml version='1.0' encoding='UTF-8'?><a/>"},
  };
  for (const auto& c : cases) {
    CXMLDocument doc;
    ASSERT_TRUE(doc.FromXML(c.input)) << WideToUTF8(c.input);
    EXPECT_EQ(Write(doc), c.output) << WideToUTF8(c.input);
  }
}

TEST(XMLParse, RejectedDocumentsLeaveThePreviousTree) {
  // Among the rejects: a space before the closing bracket of an end tag, a second root, text
  // outside the root, unquoted or missing values, a space after the opening bracket, and a
  // processing instruction with nothing between its name and the closing mark, which is accepted
  // once a space follows the name.
  const char16_t* bad[] = {
      u"",                       u"   \r\n",            u"<a></a >",          u"<a/ >",
      u"<a/><b/>",               u"<a>",               u"<a><b></a>",         u"<a></b>",
      u"x<a/>",                  u"<a n=1/>",          u"<a n='1/>",          u"<a>text",
      u"<a/>text",               u"<?xml?><a/>",       u"<a n></a>",          u"</a>",
      u"<>",                     u"<a",                u"<a n = >",           u"<?xml version='1'><a/>",
      u"<a>x</a><a>y</a>",       u"< a/>",             u"<a/>>",              u"<a n='1'",
  };
  // The document holds a good tree first, so each failure is checked to keep that tree and not to
  // set the declaration flag from a partly read input.
  for (const char16_t* text : bad) {
    CXMLDocument doc;
    ASSERT_TRUE(doc.FromXML(u"<keep k='v'>t</keep>"));
    EXPECT_FALSE(doc.FromXML(text)) << WideToUTF8(text);
    EXPECT_EQ(Write(doc), u"<keep k=\"v\">t</keep>") << WideToUTF8(text);
    EXPECT_FALSE(doc.HasDeclaration()) << WideToUTF8(text);
  }
  CXMLDocument doc;
  // A null pointer fails and leaves the empty document empty.
  EXPECT_FALSE(doc.FromXML(static_cast<const char16_t*>(nullptr)));
  EXPECT_TRUE(doc.IsEmpty());
}

TEST(XMLParse, Entities) {
  // Decimal and hex character references are decoded and a value wider than 16 bits keeps its low
  // 16 bits; an unknown name or a decimal reference with a letter stays literal, a bad hex digit
  // yields unit FFFF, an empty reference and &null; yield NUL, and only one pass is made.
  struct SCase {
    std::u16string escaped;
    std::u16string text;
  } cases[] = {
      {u"&#65;&#x41;&#X41;", u"AAA"},
      {u"&foo;", u"&foo;"},
      {u"&gt;&lt;&amp;&quot;&apos;", u"><&\"'"},
      {u"a&null;b", std::u16string(u"a\0b", 3)},
      {u"&#x20AC;&#8364;", u"\u20AC\u20AC"},
      {u"&#x1F600;", u"\xF600"},     // one 16-bit unit: the low 16 bits
      {u"&#65601;", u"A"},           // 65601 = 0x10041
      {u"&#xZ1;", u"\xFFFF"},
      {u"&#12a;", u"&#12a;"},
      {u"& and &# and &#x", u"& and &# and &#x"},
      {u"&#;", std::u16string(1, u'\0')},
      {u"&amp;amp;", u"&amp;"},
      {u"&", u"&"},
  };
  // Each row is checked standalone and as both an attribute value and element text of a parsed
  // document; all three must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(UnescapeXMLText(c.escaped), c.text) << WideToUTF8(c.escaped);
    CXMLDocument doc;
    ASSERT_TRUE(doc.FromXML(u"<a v='" + c.escaped + u"'>" + c.escaped + u"</a>"));
    std::u16string attr, text;
    EXPECT_TRUE(doc.GetRootElement().GetAttribute(u"v", attr));
    EXPECT_TRUE(doc.GetRootElement().GetText(text));
    EXPECT_EQ(attr, c.text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(XMLWrite, EscapingTable) {
  // The explicit length 8 keeps the leading NUL. Lengths add up as 6 each for &null;, &quot; and
  // &apos;, 5 for &amp;, 4 each for &lt; and &gt;, and 1 for each plain unit, 33 in all; non-ASCII
  // units stay unescaped.
  const std::u16string special(u"\0\"'&<>x\u00E9", 8);
  EXPECT_EQ(EscapeXMLText(special), u"&null;&quot;&apos;&amp;&lt;&gt;x\u00E9");
  EXPECT_EQ(EscapedXMLLength(special), 6u + 6 + 6 + 5 + 4 + 4 + 1 + 1);
  EXPECT_EQ(EscapeXMLText(u"plain"), u"plain");
  EXPECT_EQ(UnescapeXMLText(EscapeXMLText(special)), special);
}

TEST(XMLWrite, ExampleDocument) {
  CXMLDocument doc;
  // Creating the root with a namespace adds its xmlns:kov attribute, which sorts after n; the int
  // is written as decimal text, the ampersand in the text is escaped, and the child still comes
  // first.
  CXMLElement root = doc.CreateRootElement(u"kov:A", KOV_XML_NAMESPACE);
  root.SetAttribute(u"n", u"", 1);
  root.AddChildElement(u"kov:B", KOV_XML_NAMESPACE);
  root.SetText(u"x&y");
  EXPECT_FALSE(doc.HasDeclaration());
  EXPECT_EQ(Write(doc), u"<kov:A n=\"1\" xmlns:kov=\"urn:quillon:kov\"><kov:B/>x&amp;y</kov:A>");
}

TEST(XMLWrite, EmptyDocumentWritesNothing) {
  // An empty document writes nothing: ToXML fails without touching its output, and the length
  // stays 0 even once a declaration is asked for.
  CXMLDocument doc;
  std::u16string out = u"keep";
  EXPECT_FALSE(doc.ToXML(out));
  EXPECT_EQ(out, u"keep");
  EXPECT_EQ(doc.ToXMLLength(), 0u);
  doc.SetDeclaration(true);
  EXPECT_EQ(doc.ToXMLLength(), 0u);
}

// ---------------------------------------------------------------------------------------
// Namespace rule

TEST(XMLNamespace, DeclaresOnlyWhatIsNotInScope) {
  // An element gets an xmlns attribute for its prefix, or plain xmlns without one, only when the
  // URI in scope differs from the one it names. Other redeclares kov as urn:other, so Under
  // inherits it and adds nothing while Back must switch back; an empty URI adds no attribute.
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(u"kov:Root", KOV_XML_NAMESPACE);
  CXMLElement same = root.AddChildElement(u"kov:Same", KOV_XML_NAMESPACE);
  CXMLElement other = root.AddChildElement(u"kov:Other", u"urn:other");
  CXMLElement under = other.AddChildElement(u"kov:Under", u"urn:other");
  CXMLElement back = other.AddChildElement(u"kov:Back", KOV_XML_NAMESPACE);
  CXMLElement plain = root.AddChildElement(u"Plain", u"urn:default");
  CXMLElement none = root.AddChildElement(u"kov:None", u"");
  CXMLElement foo = same.AddChildElement(u"foo:X", u"urn:foo");
  EXPECT_TRUE(root.HasAttribute(u"xmlns:kov"));
  EXPECT_FALSE(same.HasAttribute(u"xmlns:kov"));
  std::u16string uri;
  EXPECT_TRUE(other.GetAttribute(u"xmlns:kov", uri));
  EXPECT_EQ(uri, u"urn:other");
  EXPECT_FALSE(under.HasAttribute(u"xmlns:kov"));
  EXPECT_TRUE(back.GetAttribute(u"xmlns:kov", uri));
  EXPECT_EQ(uri, KOV_XML_NAMESPACE);
  EXPECT_TRUE(plain.GetAttribute(u"xmlns", uri));
  EXPECT_EQ(uri, u"urn:default");
  // GetNode exposes the node itself so the test can see that no attribute of any kind was added.
  EXPECT_TRUE(none.GetNode()->m_mapAttributes.empty());
  EXPECT_TRUE(foo.HasAttribute(u"xmlns:foo"));
}

// ---------------------------------------------------------------------------------------
// Element handles

TEST(XMLElement, NullHandleFailsQuietly) {
  // A default-constructed handle points at no node: getters return false and leave their outputs
  // alone, setters do nothing, navigation yields further null handles, and AppendCopy with a null
  // on either side adds nothing to the real tree.
  CXMLElement null;
  std::u16string s = u"x";
  int32_t i = 7;
  bool b = true;
  double d = 1.5;
  EXPECT_FALSE(null.GetName(s));
  EXPECT_FALSE(null.GetText(s));
  EXPECT_FALSE(null.GetText(i));
  EXPECT_FALSE(null.GetText(b));
  EXPECT_FALSE(null.GetAttribute(u"a", s));
  EXPECT_FALSE(null.GetAttribute(u"a", d));
  EXPECT_EQ(s, u"x");
  EXPECT_EQ(i, 7);
  null.SetText(u"t");
  null.SetText(5);
  null.SetAttribute(u"a", u"", u"v");
  null.RemoveChildren(u"a");
  EXPECT_FALSE(null.ParseAttributes(u"a='1'"));
  EXPECT_TRUE(null.FirstChild().IsNull());
  EXPECT_TRUE(null.NextSibling().IsNull());
  EXPECT_TRUE(null.FindChild(u"a").IsNull());
  EXPECT_TRUE(null.FindOrAddChild(u"a", u"", true).IsNull());
  EXPECT_TRUE(null.AddChildElement(u"a", u"").IsNull());
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(u"r", u"");
  EXPECT_TRUE(null.AppendCopy(root).IsNull());
  EXPECT_TRUE(root.AppendCopy(null).IsNull());
  EXPECT_TRUE(doc.GetRootElement().FirstChild().IsNull());
}

TEST(XMLElement, TypedTextAndAttributes) {
  CXMLDocument doc;
  CXMLElement e = doc.CreateRootElement(u"e", u"");
  // Typed setters store text, an int as decimal and a bool as True or False, and typed getters
  // read it back by the ParseInt and ParseBool rules, so empty text still succeeds as false and a
  // leading number followed by letters reads as 12.
  e.SetText(-42);
  std::u16string s;
  int32_t i = 0;
  EXPECT_TRUE(e.GetText(s));
  EXPECT_EQ(s, u"-42");
  EXPECT_TRUE(e.GetText(i));
  EXPECT_EQ(i, -42);
  e.SetText(true);
  bool b = false;
  EXPECT_TRUE(e.GetText(b));
  EXPECT_TRUE(b);
  e.SetText(u"");
  EXPECT_TRUE(e.GetText(b));
  EXPECT_FALSE(b);
  e.SetText(u"  12abc");
  EXPECT_TRUE(e.GetText(i));
  EXPECT_EQ(i, 12);

  // A repeated SetAttribute replaces the value; a double goes through FormatDouble, so 0.04 is
  // stored as the text 0.04 and reads back both as text and as a number.
  e.SetAttribute(u"i", u"ignored", 25);
  e.SetAttribute(u"b", u"", false);
  e.SetAttribute(u"d", u"", 0.04);
  e.SetAttribute(u"s", u"", std::u16string(u"text"));
  e.SetAttribute(u"s", u"", u"over");  // overwrites
  double d = 0;
  EXPECT_TRUE(e.GetAttribute(u"i", i));
  EXPECT_EQ(i, 25);
  EXPECT_TRUE(e.GetAttribute(u"b", s));
  EXPECT_EQ(s, u"False");
  EXPECT_TRUE(e.GetAttribute(u"d", s));
  EXPECT_EQ(s, u"0.04");
  EXPECT_TRUE(e.GetAttribute(u"d", d));
  EXPECT_DOUBLE_EQ(d, 0.04);
  EXPECT_TRUE(e.GetAttribute(u"s", s));
  EXPECT_EQ(s, u"over");
  s = u"untouched";
  // A missing attribute returns false and leaves the output untouched.
  EXPECT_FALSE(e.GetAttribute(u"missing", s));
  EXPECT_EQ(s, u"untouched");
}

TEST(XMLElement, NavigationAndRemoval) {
  CXMLDocument doc;
  ASSERT_TRUE(doc.FromXML(u"<r><a n='1'/><b/><a n='2'/><c/><a n='3'/></r>"));
  CXMLElement root = doc.GetRootElement();
  EXPECT_TRUE(root.NextSibling().IsNull());
  std::u16string names;
  for (CXMLElement e = root.FirstChild(); e; e = e.NextSibling()) names += e.Name();
  EXPECT_EQ(names, u"abaca");
  std::u16string n;
  // FindChild returns the first child with that exact, case-sensitive name.
  EXPECT_TRUE(root.FindChild(u"a").GetAttribute(u"n", n));
  EXPECT_EQ(n, u"1");
  EXPECT_TRUE(root.FindChild(u"A").IsNull());
  EXPECT_EQ(root.FindChild(u"c").GetParent(), root);

  // With adding turned off FindOrAddChild returns null for a missing child; with it on, the first
  // call appends d and the second finds the same node instead of adding another.
  EXPECT_TRUE(root.FindOrAddChild(u"d", u"", false).IsNull());
  CXMLElement d = root.FindOrAddChild(u"d", u"", true);
  EXPECT_EQ(root.FindOrAddChild(u"d", u"", true), d);

  // RemoveChildren drops every child with that name, leaving the rest in order with the new d
  // last.
  root.RemoveChildren(u"a");
  names.clear();
  for (CXMLElement e = root.FirstChild(); e; e = e.NextSibling()) names += e.Name();
  EXPECT_EQ(names, u"bcd");
  EXPECT_EQ(Write(doc), u"<r><b/><c/><d/></r>");
}

TEST(XMLElement, AppendCopyIsDeep) {
  // The copy must own its nodes: the source is released before the target is written, and parent
  // links inside the copy point at copied nodes.
  CXMLDocument source;
  ASSERT_TRUE(source.FromXML(u"<m t='1'>text<p k='v'><q>inner</q></p></m>"));
  CXMLDocument target;
  CXMLElement root = target.CreateRootElement(u"kov:LogMessages", KOV_XML_NAMESPACE);
  CXMLElement copy = root.AppendCopy(source.GetRootElement());
  ASSERT_FALSE(copy.IsNull());
  source = CXMLDocument();  // the copy does not depend on the source
  EXPECT_EQ(Write(target),
            u"<kov:LogMessages xmlns:kov=\"urn:quillon:kov\"><m t=\"1\"><p k=\"v\"><q>inner</q></p>text</m>"
            u"</kov:LogMessages>");
  EXPECT_EQ(copy.GetParent(), root);
  EXPECT_EQ(copy.FirstChild().FirstChild().GetParent(), copy.FirstChild());

  // Into its own subtree: the tree as it was is copied once.
  CXMLElement p = copy.FirstChild();
  // The appended copy lands as the second child of p, after q, as the last line checks.
  p.AppendCopy(copy);
  EXPECT_EQ(Write(target),
            u"<kov:LogMessages xmlns:kov=\"urn:quillon:kov\"><m t=\"1\"><p k=\"v\"><q>inner</q>"
            u"<m t=\"1\"><p k=\"v\"><q>inner</q></p>text</m></p>text</m></kov:LogMessages>");
  EXPECT_EQ(p.FirstChild().NextSibling().Name(), u"m");
}

TEST(XMLElement, ParseAttributes) {
  // ParseAttributes adds attributes from source text with entities decoded but never overwrites
  // one already set, so a stays old; a trailing /> is tolerated, while an unquoted value, a bare
  // name or an unterminated quote fail.
  CXMLDocument doc;
  CXMLElement e = doc.CreateRootElement(u"e", u"");
  e.SetAttribute(u"a", u"", u"old");
  EXPECT_TRUE(e.ParseAttributes(u" a='new' b=\"2\"  c = 'x&amp;y' "));
  std::u16string v;
  EXPECT_TRUE(e.GetAttribute(u"a", v));
  EXPECT_EQ(v, u"old");
  EXPECT_TRUE(e.GetAttribute(u"c", v));
  EXPECT_EQ(v, u"x&y");
  EXPECT_TRUE(e.ParseAttributes(u"d='4'/>"));
  EXPECT_TRUE(e.HasAttribute(u"d"));
  EXPECT_FALSE(e.ParseAttributes(u"f=5"));
  EXPECT_FALSE(e.ParseAttributes(u"g"));
  EXPECT_FALSE(e.ParseAttributes(u"h='unterminated"));
}

// ---------------------------------------------------------------------------------------
// Document handles

TEST(XMLDocument, HandlesShareOneCountedDocument) {
  // Copying or assigning a document handle shares one counted tree: the count rises with each
  // handle, self-assignment leaves it unchanged, and a change made through one handle is seen
  // through all.
  CXMLDocument a;
  a.CreateRootElement(u"r", u"");
  EXPECT_EQ(a.GetRefCount(), 1);
  {
    CXMLDocument b = a;
    EXPECT_EQ(a.GetRefCount(), 2);
    EXPECT_TRUE(b == a);
    b.GetRootElement().SetText(u"shared");
    CXMLDocument c;
    c = b;
    EXPECT_EQ(a.GetRefCount(), 3);
    c = c;
    EXPECT_EQ(a.GetRefCount(), 3);
  }
  // Leaving the scope releases b and c, so the count is back to 1.
  EXPECT_EQ(a.GetRefCount(), 1);
  EXPECT_EQ(Write(a), u"<r>shared</r>");
  CXMLElement root = a.GetRootElement();
  CXMLDocument keep = a;
  a = CXMLDocument();
  EXPECT_EQ(root.Name(), u"r");  // still held by `keep`
  EXPECT_TRUE(a.IsEmpty());
}

TEST(XMLDocument, CreateRootReplacesTheTree) {
  // Replacing the root discards the old tree, but the declaration read earlier stays set.
  CXMLDocument doc;
  ASSERT_TRUE(doc.FromXML(u"<?xml ?><old><x/></old>"));
  doc.CreateRootElement(u"new", u"");
  EXPECT_EQ(Write(doc), u"<?xml version='1.0' encoding='UTF-8'?><new/>");
}

// Deep nesting is handled without recursion: parse, measure, write, copy and free.
TEST(XMLDocument, DeepNestingNeedsNoRecursion) {
  // At 200000 levels a recursive walk would exhaust the stack, so each stage is exercised at that
  // depth. The copy under r adds the r start and end tags, 3 plus 4 units, hence the 7.
  constexpr int kDepth = 200000;
  std::u16string text;
  for (int i = 0; i < kDepth; ++i) text += u"<d>";
  text += u"x";
  for (int i = 0; i < kDepth; ++i) text += u"</d>";
  CXMLDocument doc;
  ASSERT_TRUE(doc.FromXML(text));
  EXPECT_EQ(Write(doc), text);
  CXMLDocument other;
  other.CreateRootElement(u"r", u"").AppendCopy(doc.GetRootElement());
  EXPECT_EQ(other.ToXMLLength(), text.size() + 7);
}

// ---------------------------------------------------------------------------------------
// Round trips of documents shaped like those the program writes, and of random documents

CXMLDocument DescriptionLike() {
  // Typed text, int and double attributes, and a name with quotes, ampersand and angle brackets
  // that must be escaped and read back.
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(u"kov:MediaFileDescription", KOV_XML_NAMESPACE);
  root.AddChildElement(u"kov:DeviceID", KOV_XML_NAMESPACE).SetText(u"KOV-00421");
  root.AddChildElement(u"kov:StartTime", KOV_XML_NAMESPACE).SetText(FormatDateTime({2026, 12, 7, 9, 5, 3}));
  root.AddChildElement(u"kov:MediaFileType", KOV_XML_NAMESPACE).SetText(2);
  root.AddChildElement(u"kov:Scrambled", KOV_XML_NAMESPACE).SetText(true);
  CXMLElement video = root.AddChildElement(u"kov:VideoChannel", KOV_XML_NAMESPACE);
  video.SetAttribute(u"kov:Width", u"", 704);
  video.SetAttribute(u"kov:FrameRate", u"", 12.5);
  video.SetAttribute(u"kov:Name", u"", u"Camera \"North\" & <gate>");
  root.AddChildElement(u"kov:AudioChannel", KOV_XML_NAMESPACE);
  return doc;
}

CXMLDocument LogExportLike() {
  // Each message is built in its own short-lived document and copied in, so the exported tree must
  // outlive those documents; the text carries CR, LF, tab and trailing spaces that must come back
  // unchanged from an attribute.
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(u"kov:LogMessages", KOV_XML_NAMESPACE);
  for (int i = 0; i < 3; ++i) {
    CXMLDocument message;
    CXMLElement m = message.CreateRootElement(u"kov:Message", KOV_XML_NAMESPACE);
    m.SetAttribute(u"kov:Text", u"", u"Error opening file /rec/\u00E9t\u00E9.h264: (2) No such file\r\nline 2 \t ");
    CXMLElement p = m.AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE);
    p.SetAttribute(u"kov:Name", u"", u"Index");
    p.SetAttribute(u"kov:Value", u"", i);
    root.AppendCopy(m);
  }
  return doc;
}

CXMLDocument RandomDocument(std::mt19937& rng) {
  // Names, attribute values and texts with every kind of special character; texts do not
  // start with white space, which the reader drops by design.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // The length 24 is given because the alphabet holds a NUL, which would otherwise end the
  // literal; the two surrogate halves are separate entries, so texts may hold lone halves.
  const std::u16string alphabet(u"abcXYZ09 \t\r\n\"'&<>;#\0\u00E9\u20AC\xD83D\xDE00", 24);
  auto randomText = [&](bool leadingSpaceAllowed) {
    std::u16string s;
    const int n = pick(12);
    for (int i = 0; i < n; ++i) s.push_back(alphabet[size_t(pick(int(alphabet.size())))]);
    // Leading white space is cut only from element text; attribute values keep it.
    if (!leadingSpaceAllowed)
      while (!s.empty() && (s[0] == u' ' || s[0] == u'\t' || s[0] == u'\r' || s[0] == u'\n')) s.erase(0, 1);
    return s;
  };
  auto randomName = [&] {
    static const char16_t* names[] = {u"kov:A", u"kov:Channel", u"b", u"x.y-z", u"\u00E9l\u00E9ment", u"kov:Parameter"};
    return std::u16string(names[pick(6)]);
  };
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(randomName(), KOV_XML_NAMESPACE);
  std::vector<CXMLElement> elements{root};
  // Between 1 and 40 children, each added under a randomly chosen element made so far, so the tree
  // can grow deep or wide.
  const int count = 1 + pick(40);
  for (int i = 0; i < count; ++i) {
    CXMLElement parent = elements[size_t(pick(int(elements.size())))];
    // Two times in three the child uses the kov namespace, otherwise urn:other, which forces
    // redeclarations.
    CXMLElement e = parent.AddChildElement(randomName(), pick(3) ? KOV_XML_NAMESPACE : u"urn:other");
    // Attribute names end in the index a, counting down from at most 3, so names within one
    // element never repeat even when the letter does.
    for (int a = pick(4); a > 0; --a) e.SetAttribute(u"kov:" + randomName().substr(0, 1) + FormatInt(a), u"", randomText(true));
    if (pick(2)) e.SetText(randomText(false));
    elements.push_back(e);
  }
  doc.SetDeclaration(pick(2) == 0);
  return doc;
}

// The check is on text, not trees: the first write already sorts and escapes, so parsing it and
// writing again must give exactly the same units. The fixed seed makes failures repeat.
TEST(XMLRoundTrip, WrittenDocumentsParseBackToTheSameText) {
  std::vector<CXMLDocument> docs{DescriptionLike(), LogExportLike()};
  std::mt19937 rng(12345);
  for (int i = 0; i < 500; ++i) docs.push_back(RandomDocument(rng));
  for (const CXMLDocument& doc : docs) {
    const std::u16string first = Write(doc);
    CXMLDocument parsed;
    ASSERT_TRUE(parsed.FromXML(first)) << WideToUTF8(first);
    EXPECT_EQ(Write(parsed), first);
  }
}

// ---------------------------------------------------------------------------------------
// Files

class XMLFileTest : public ::testing::Test {
 protected:
  // Each test gets its own fresh folder, removed when the fixture is destroyed.
  CTempFolder m_folder;
};

TEST_F(XMLFileTest, SaveWritesMarkAndUTF8AndLoadsBackIdentically) {
  // The saved file must be the UTF-8 mark EF BB BF followed by the UTF-8 form of what ToXML
  // writes; loading it and saving again must reproduce the file byte for byte.
  const CXMLDocument docs[] = {DescriptionLike(), LogExportLike()};
  for (const CXMLDocument& doc : docs) {
    ASSERT_TRUE(doc.SaveToFile(m_folder.WideFile("doc.xml")));
    const std::string bytes = m_folder.ReadFile("doc.xml");
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(3), WideToUTF8(Write(doc)));

    CXMLDocument loaded;
    ASSERT_TRUE(loaded.LoadFromFile(m_folder.WideFile("doc.xml")));
    ASSERT_TRUE(loaded.SaveToFile(m_folder.WideFile("again.xml")));
    EXPECT_EQ(m_folder.ReadFile("again.xml"), bytes);
  }
}

TEST_F(XMLFileTest, EmptyDocumentIsNotSaved) {
  // An empty document fails to save and no file is created.
  CXMLDocument doc;
  EXPECT_FALSE(doc.SaveToFile(m_folder.WideFile("empty.xml")));
  EXPECT_FALSE(std::filesystem::exists(m_folder.File("empty.xml")));
}

TEST_F(XMLFileTest, LoadsEveryEncoding) {
  // Splits each unit into its low and high byte and writes them in the chosen order.
  auto utf16 = [](const std::u16string& s, bool le) {
    std::string out;
    for (char16_t c : s) {
      const char lo = char(c & 0xFF), hi = char(c >> 8);
      out.push_back(le ? lo : hi);
      out.push_back(le ? hi : lo);
    }
    return out;
  };
  const std::u16string text = u"<?xml version=\"1.0\"?>\r\n<kov:R xmlns:kov='urn:quillon:kov'>\u00E9\u20AC</kov:R>";
  // Both UTF-16 byte orders and UTF-8, each with and without a byte-order mark, must be
  // recognised; every variant reads to the same tree, and the declaration comes back in its one
  // UTF-8 form.
  const std::string files[][2] = {
      {"le_bom", "\xFF\xFE" + utf16(text, true)},
      {"le", utf16(text, true)},
      {"be_bom", "\xFE\xFF" + utf16(text, false)},
      {"be", utf16(text, false)},
      {"utf8_bom", "\xEF\xBB\xBF" + WideToUTF8(text)},
      {"utf8", WideToUTF8(text)},
  };
  for (const auto& f : files) {
    m_folder.WriteFile(f[0], f[1]);
    CXMLDocument doc;
    ASSERT_TRUE(doc.LoadFromFile(m_folder.WideFile(f[0]))) << f[0];
    EXPECT_EQ(Write(doc), u"<?xml version='1.0' encoding='UTF-8'?><kov:R xmlns:kov=\"urn:quillon:kov\">\u00E9\u20AC</kov:R>")
        << f[0];
  }
}

TEST_F(XMLFileTest, NulUnitsBecomeSpaces) {
  // The explicit length keeps both NULs: the one inside the text becomes a space, and the one
  // after the root becomes white space the parser accepts.
  m_folder.WriteFile("nul", std::string("<a>x\0y</a>\0", 11));
  CXMLDocument doc;
  ASSERT_TRUE(doc.LoadFromFile(m_folder.WideFile("nul")));
  EXPECT_EQ(Write(doc), u"<a>x y</a>");
}

TEST_F(XMLFileTest, FailuresLogAndKeepTheDocument) {
  CFoundationLogCapture log;
  m_folder.WriteFile("one", "<");
  m_folder.WriteFile("bad", "<a>caf\xE9</a>");  // 8-bit text: decoding stops at the E9
  CXMLDocument doc;
  ASSERT_TRUE(doc.FromXML(u"<keep/>"));
  // Each failing load must leave the keep tree in place.
  EXPECT_FALSE(doc.LoadFromFile(m_folder.WideFile("one")));
  EXPECT_FALSE(doc.LoadFromFile(m_folder.WideFile("bad")));
  EXPECT_FALSE(doc.LoadFromFile(m_folder.WideFile("missing")));
  EXPECT_EQ(Write(doc), u"<keep/>");
  std::vector<std::pair<ELogSeverity, std::string>> lines;
  for (const auto& l : log.Entries()) lines.emplace_back(l.eSeverity, l.sText);
  // Log order follows the calls: the one-byte file gives an encoding warning then a read warning,
  // the bad file logs the text decoded before the stop, and the missing file logs the system error
  // with errno 2 before its read warning.
  const std::vector<std::pair<ELogSeverity, std::string>> expected = {
      {lsWarning, "No detection of text encoding for file: " + m_folder.File("one")},
      {lsWarning, "Cannot read XML file \"" + m_folder.File("one") + "\""},
      {lsWarning, "Invalid XML file \"" + m_folder.File("bad") + "\": \"<a>caf\""},
      {lsError, "Error opening file " + m_folder.File("missing") + ": (2) No such file or directory"},
      {lsWarning, "Cannot read XML file \"" + m_folder.File("missing") + "\""},
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
