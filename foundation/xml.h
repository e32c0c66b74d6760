// A small in-memory XML model: elements, attributes, character data with the six named
// entities and numeric character references, and the XML declaration. Not a general XML
// processor. Text is UTF-16 throughout; files are read with encoding detection and always
// written as UTF-8 with a byte-order mark.
//
// Every XML file of the system uses the element prefix "kov" bound to KOV_XML_NAMESPACE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The one namespace URI bound to the "kov" prefix.
inline constexpr char16_t KOV_XML_NAMESPACE[] = u"urn:quillon:kov";

struct SXMLDocumentData;

// Attributes are ordered by name in plain UTF-16 code-unit order (shorter first on a common
// prefix); the transparent comparator lets string views look names up.
using CXMLAttributeMap = std::map<std::u16string, std::u16string, std::less<>>;

// One element, owned by its parent (the root by its document).
struct SXMLNode {
  std::u16string m_wsName;                           // verbatim, prefix included
  CXMLAttributeMap m_mapAttributes;
  std::vector<std::unique_ptr<SXMLNode>> m_vChildren;  // document order
  std::u16string m_wsText;                           // all character data directly inside
  SXMLDocumentData* m_pOwner = nullptr;
  SXMLNode* m_pParent = nullptr;                     // null for the root
  uint32_t m_uiPosition = 0;                         // index in the parent's children

  SXMLNode() = default;
  SXMLNode(const SXMLNode&) = delete;
  SXMLNode& operator=(const SXMLNode&) = delete;
  // Frees the subtree without recursing once per nesting level.
  ~SXMLNode();

  // Appends a new child named `wsName` and returns it.
  SXMLNode* AddChild(std::u16string wsName);
};

class CXMLDocument;

// A non-owning handle to an element. A null handle stands for an absent element: every
// operation on it returns the failure value (null handle, false, nothing). Handles stay valid
// while the document holds the node.
class CXMLElement {
 public:
  CXMLElement() = default;
  explicit CXMLElement(SXMLNode* pNode) : m_pNode(pNode) {}

  bool IsNull() const { return m_pNode == nullptr; }
  explicit operator bool() const { return m_pNode != nullptr; }
  SXMLNode* GetNode() const { return m_pNode; }
  bool operator==(const CXMLElement&) const = default;

  bool GetName(std::u16string& wsName) const;
  // The name, or an empty string for a null handle.
  std::u16string Name() const;

  bool GetText(std::u16string& wsText) const;
  bool GetText(int32_t& iValue) const;  // signed decimal, no digits gives 0
  bool GetText(bool& bValue) const;     // true when the first unit is T, Y, t or y
  void SetText(std::u16string_view wsText);
  void SetText(const std::u16string& wsText) { SetText(std::u16string_view(wsText)); }
  void SetText(const char16_t* pwsText) { SetText(std::u16string_view(pwsText)); }
  void SetText(int32_t iValue);  // "%d"
  void SetText(bool bValue);     // "True" / "False"

  // False (and the output untouched) when the attribute is absent.
  bool GetAttribute(std::u16string_view wsName, std::u16string& wsValue) const;
  bool GetAttribute(std::u16string_view wsName, int32_t& iValue) const;
  bool GetAttribute(std::u16string_view wsName, bool& bValue) const;
  bool GetAttribute(std::u16string_view wsName, double& dValue) const;
  bool HasAttribute(std::u16string_view wsName) const;

  // Inserts or overwrites. The namespace argument is accepted and ignored (attributes carry
  // their prefix in the name).
  void SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                    std::u16string_view wsValue);
  void SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                    const std::u16string& wsValue) {
    SetAttribute(wsName, wsNamespace, std::u16string_view(wsValue));
  }
  void SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                    const char16_t* pwsValue) {
    SetAttribute(wsName, wsNamespace, std::u16string_view(pwsValue));
  }
  void SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace, int32_t iValue);
  void SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace, bool bValue);
  void SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace, double dValue);

  CXMLElement GetParent() const;
  CXMLElement FirstChild() const;
  CXMLElement NextSibling() const;  // null for the root and for the last child
  // First child whose name equals `wsName` exactly (prefix included).
  CXMLElement FindChild(std::u16string_view wsName) const;
  CXMLElement FindOrAddChild(std::u16string_view wsName, std::u16string_view wsNamespace,
                             bool bCreate);
  // Appends a new child, then declares the namespace if it is not already in scope.
  CXMLElement AddChildElement(std::u16string_view wsName, std::u16string_view wsNamespace);
  // Appends a deep copy of `source` (which may belong to another document).
  CXMLElement AppendCopy(CXMLElement source);
  // Removes and deletes every child named `wsName`; the others keep their order.
  void RemoveChildren(std::u16string_view wsName);
  // Reads attributes from a text such as  a="1" b='2'  and adds those found.
  bool ParseAttributes(std::u16string_view wsText);

 private:
  SXMLNode* m_pNode = nullptr;
};

// A document handle. Documents are shared by reference count: copying a handle shares the
// document, and the tree is freed when the last handle goes. A default-constructed handle
// holds a new, empty document. The count is atomic, but the tree itself is not locked:
// callers that share one document between threads must not change it concurrently.
class CXMLDocument {
 public:
  CXMLDocument();
  CXMLDocument(const CXMLDocument& other);
  CXMLDocument& operator=(const CXMLDocument& other);
  ~CXMLDocument();

  bool IsEmpty() const;
  // Replaces the tree by a single new root element (and declares its namespace).
  CXMLElement CreateRootElement(std::u16string_view wsName, std::u16string_view wsNamespace);
  CXMLElement GetRootElement() const;

  // Parses a NUL-terminated text. On failure the previous tree stays.
  bool FromXML(const char16_t* pwszXML);
  bool FromXML(const std::u16string& wsXML) { return FromXML(wsXML.c_str()); }
  // Replaces `wsOut` with the serialised document; false (out untouched) when empty.
  bool ToXML(std::u16string& wsOut) const;
  // Exact number of UTF-16 units ToXML produces (0 for an empty document).
  uint32_t ToXMLLength() const;

  bool LoadFromFile(std::u16string_view wsPath);
  // UTF-8 with EF BB BF; an empty document is not saved (false, no file is created).
  bool SaveToFile(std::u16string_view wsPath) const;

  // Whether ToXML writes the XML declaration first. Set by FromXML when the text holds a
  // processing instruction; never cleared by parsing.
  bool HasDeclaration() const;
  void SetDeclaration(bool bDeclaration);

  // Handles compare equal when they share one document.
  bool operator==(const CXMLDocument& other) const { return m_pData == other.m_pData; }
  int32_t GetRefCount() const;

 private:
  SXMLDocumentData* m_pData;
};

// Objects that persist themselves as XML elements.
class IXMLAble {
 public:
  // Writes the object as a child element of `parent`.
  virtual void WriteXML(CXMLElement parent) = 0;
  // Reads the object from the element WriteXML writes; missing parts leave fields unchanged.
  virtual void ReadXML(CXMLElement element) = 0;
  virtual int32_t GetXMLReserved() { return 0; }
  // 2 capture-device event, 4 capture-device status document, 6 logging parameters.
  virtual int32_t GetXMLKind() = 0;

 protected:
  ~IXMLAble() = default;
};

// Entity decoding: the six named entities (&gt; &lt; &amp; &quot; &apos; &null;) and numeric
// references (&#65; &#x41;) taken as one 16-bit unit; anything else keeps its '&'.
std::u16string UnescapeXMLText(std::u16string_view wsText);
// Escaping for attribute values and text: NUL, ", ', &, <, >.
std::u16string EscapeXMLText(std::u16string_view wsText);
size_t EscapedXMLLength(std::u16string_view wsText);
