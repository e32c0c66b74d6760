// The XML model: parsing, serialising, element handles and document files. See xml.h.
//
// Parsing, serialising, copying and freeing walk the tree with explicit stacks, so a deeply
// nested document cannot exhaust the thread's stack.
#include "foundation/xml.h"

#include "foundation/fileaccess.h"
#include "foundation/logger.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include <algorithm>
#include <cstring>

// State shared by every CXMLDocument copied from the same one: the copies see one tree. The count
// starts at 1 for the document that made it, and whichever holder drops the last reference deletes
// it, and the tree with it.
struct SXMLDocumentData {
  std::unique_ptr<SXMLNode> pRoot;
  // Whether ToXML writes kDeclaration before the root. Parsing only ever sets it; only
  // SetDeclaration can clear it.
  bool bDeclaration = false;
  std::atomic<int32_t> iRefCount{1};
};

namespace {

constexpr char16_t kDeclaration[] = u"<?xml version='1.0' encoding='UTF-8'?>";
// The length without the terminating NUL, used both by the size estimate and by the append in
// ToXML.
constexpr size_t kDeclarationLength = sizeof(kDeclaration) / sizeof(char16_t) - 1;
static_assert(kDeclarationLength == 38);

// Only these four characters count as white space between tags and attributes.
inline bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Needs NUL-terminated text: the scan stops at the terminator because 0 is not a space.
inline const char16_t* SkipSpace(const char16_t* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// Gives owner and positions to a freshly built subtree.
void AdoptSubtree(SXMLNode* pTop, SXMLDocumentData* pOwner) {
  // Visits each node once with an explicit stack. The order does not matter, because each child is
  // fixed up from its own parent.
  std::vector<SXMLNode*> stack{pTop};
  while (!stack.empty()) {
    SXMLNode* node = stack.back();
    stack.pop_back();
    node->m_pOwner = pOwner;
    for (uint32_t i = 0; i < node->m_vChildren.size(); ++i) {
      SXMLNode* child = node->m_vChildren[i].get();
      // Each child gets its parent and its index in the parent's list; NextSibling relies on that
      // index.
      child->m_pParent = node;
      child->m_uiPosition = i;
      stack.push_back(child);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Entities

// Appends the decoded form of [p, end) to `out`.
void AppendUnescaped(const char16_t* p, const char16_t* end, std::u16string& out) {
  struct SNamed {
    const char16_t* text;
    size_t length;
    char16_t value;
  };
  // Each form is matched literally and case-sensitively at the '&'. "&null;" decodes to NUL,
  // matching what AppendEscaped writes for it.
  static const SNamed kNamed[] = {
      {u"&gt;", 4, u'>'},    {u"&lt;", 4, u'<'},     {u"&amp;", 5, u'&'},
      {u"&quot;", 6, u'"'},  {u"&apos;", 6, u'\''},  {u"&null;", 6, u'\0'},
  };
  // Position of the next ';' at or after the scan, remembered so that a text full of "&#"
  // without a ';' is still read in one pass.
  const char16_t* semicolon = p;
  while (p < end) {
    // Each run without '&' is copied in one append; what follows decides what the '&' starts.
    const char16_t* amp = std::find(p, end, u'&');
    out.append(p, amp);
    if (amp == end) return;
    p = amp;
    bool decoded = false;
    // Named forms are tried first, so "&amp;#65;" gives "&#65;", not "A".
    for (const SNamed& named : kNamed) {
      if (size_t(end - p) >= named.length &&
          std::char_traits<char16_t>::compare(p, named.text, named.length) == 0) {
        out.push_back(named.value);
        p += named.length;
        decoded = true;
        break;
      }
    }
    if (decoded) continue;
    // A numeric reference: "&#65;" is decimal and "&#x41;" hex; both give 'A'.
    if (end - p >= 2 && p[1] == u'#') {
      if (semicolon < p + 2) semicolon = std::find(p + 2, end, u';');
      if (semicolon != end) {
        const bool hex = p[2] == u'x' || p[2] == u'X';
        uint32_t value = 0;
        bool valid = true;
        for (const char16_t* d = p + (hex ? 3 : 2); d < semicolon; ++d) {
          const char16_t c = *d;
          if (hex) {
            int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
            if (digit < 0) {
              value = 0xFFFF;
              break;
            }
            // Only the low 16 bits are kept at each step, so "&#x1F600;" yields the single unit
            // 0xF600.
            value = ((value << 4) | uint32_t(digit)) & 0xFFFF;
          } else {
            // A non-digit in a decimal reference leaves it undecoded: for "&#6a;" the '&' is
            // copied, then "#6a;" as plain text.
            if (c < u'0' || c > u'9') {
              valid = false;
              break;
            }
            // Also taken modulo 65536: "&#70000;" gives code 4464. "&#;" has no digits and gives
            // code 0.
            value = (value * 10 + uint32_t(c - u'0')) & 0xFFFF;
          }
        }
        if (valid) {
          out.push_back(char16_t(value));
          p = semicolon + 1;
          continue;
        }
      }
    }
    // Not a reference we know: the '&' stands for itself.
    out.push_back(u'&');
    ++p;
  }
}

inline bool IsSpecial(char16_t c) {
  // NUL is included so that text holding it survives a round trip as "&null;".
  return c == 0 || c == u'"' || c == u'\'' || c == u'&' || c == u'<' || c == u'>';
}

// The exact length AppendEscaped will produce. Each special character adds its entity's length
// minus the one it replaces: "a<b" gives 3 + 3 = 6, the length of "a&lt;b".
size_t EscapedLength(std::u16string_view s) {
  size_t n = s.size();
  for (char16_t c : s) {
    switch (c) {
      case 0: case u'"': case u'\'': n += 5; break;
      case u'&': n += 4; break;
      case u'<': case u'>': n += 3; break;
      default: break;
    }
  }
  return n;
}

void AppendEscaped(std::u16string_view s, std::u16string& out) {
  // Fast path: text with nothing to escape is appended in one piece.
  if (std::none_of(s.begin(), s.end(), IsSpecial)) {
    out.append(s);
    return;
  }
  for (char16_t c : s) {
    switch (c) {
      case 0: out.append(u"&null;"); break;
      // Both quote kinds are escaped, so a value is safe inside the '"' that AppendStartTag always
      // uses.
      case u'"': out.append(u"&quot;"); break;
      case u'\'': out.append(u"&apos;"); break;
      case u'&': out.append(u"&amp;"); break;
      case u'<': out.append(u"&lt;"); break;
      case u'>': out.append(u"&gt;"); break;
      default: out.push_back(c); break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Parsing

// Reads attributes into `map` until '/', '>' or the terminator (0 for none), leaving `p` on
// that character. End of text between attributes fails inside a tag; `bEndIsSuccess` accepts
// it for a bare attribute list.
bool ReadAttributes(const char16_t*& p, char16_t terminator, CXMLAttributeMap& map,
                    bool bEndIsSuccess = false) {
  // Each pass reads one name="value" or name='value' pair.
  for (;;) {
    p = SkipSpace(p);
    if (*p == 0) return bEndIsSuccess;
    // Leaves p on the stop character so that the caller can check for "/>", ">" or "?>".
    if (*p == u'/' || *p == u'>' || (terminator != 0 && *p == terminator)) return true;
    const char16_t* nameStart = p;
    while (*p != 0 && *p != u'=' && !IsSpace(*p)) ++p;
    // A name followed by the end of the text fails, even for a bare list.
    if (*p == 0) return false;
    const char16_t* nameEnd = p;
    // White space is allowed on both sides of '=', so "a = 'b'" is accepted.
    p = SkipSpace(p);
    if (*p != u'=') return false;
    p = SkipSpace(p + 1);
    const char16_t quote = *p;
    // Only quoted values are accepted. The value ends at the first quote of the same kind, so the
    // other kind may appear inside it.
    if (quote != u'"' && quote != u'\'') return false;
    const char16_t* valueStart = ++p;
    while (*p != 0 && *p != quote) ++p;
    if (*p == 0) return false;
    const char16_t* valueEnd = p++;
    std::u16string name(nameStart, nameEnd);
    // For a duplicate name the first value wins. Through ParseAttributes, attributes the element
    // already has are kept as well.
    if (map.find(name) == map.end()) {
      std::u16string value;
      AppendUnescaped(valueStart, valueEnd, value);
      map.emplace(std::move(name), std::move(value));
    }
  }
}

// Parses a whole document. Returns the new root, or null on failure; *pbInstruction tells
// whether a processing instruction was seen.
std::unique_ptr<SXMLNode> ParseDocument(const char16_t* p, bool* pbInstruction) {
  p = SkipSpace(p);
  // Empty or blank text fails.
  if (*p == 0) return nullptr;
  std::unique_ptr<SXMLNode> root;
  SXMLNode* cur = nullptr;
  CXMLAttributeMap scratch;
  // Each pass handles one tag or one text run. cur is the open element whose content is being
  // read; it is null before the root opens and after it closes.
  while (*p != 0) {
    if (*p == u'<') {
      const char16_t kind = p[1];
      const char16_t* name = (kind == u'?' || kind == u'/') ? p + 2 : p + 1;
      const char16_t* nameEnd = name;
      while (*nameEnd != 0 && *nameEnd != u'/' && *nameEnd != u'>' && !IsSpace(*nameEnd)) ++nameEnd;
      // A name ends at '/', '>' or white space. An empty name, or the end of the text inside the
      // name, fails.
      if (*nameEnd == 0 || nameEnd == name) return nullptr;
      const std::u16string_view tagName(name, size_t(nameEnd - name));
      p = nameEnd;
      // A processing instruction: its attributes are read into scratch and dropped, and only the
      // fact that one was seen is kept. It is accepted before the root and inside it.
      if (kind == u'?') {
        scratch.clear();
        if (!ReadAttributes(p, u'?', scratch)) return nullptr;
        *pbInstruction = true;
        if (p[0] != u'?' || p[1] != u'>') return nullptr;
        p += 2;
      } else if (kind == u'/') {
        // An end tag must close the innermost open element, with exactly its name, and must be
        // followed directly by '>'. So "</a >" fails.
        if (!cur || *p != u'>' || cur->m_wsName != tagName) return nullptr;
        // Closing the root makes cur null again, because the root has no parent.
        cur = cur->m_pParent;
        ++p;
      } else {
        SXMLNode* node;
        if (cur) {
          node = cur->AddChild(std::u16string(tagName));
        } else {
          if (root) return nullptr;  // a second top-level element
          // The root is not built with AddChild, so the whole tree has no owner until FromXML
          // calls AdoptSubtree.
          root = std::make_unique<SXMLNode>();
          root->m_wsName.assign(tagName);
          node = root.get();
        }
        if (!ReadAttributes(p, 0, node->m_mapAttributes)) return nullptr;
        // "/>" ends an element with no content, and cur stays as it was. ">" opens the element for
        // its content.
        if (p[0] == u'/' && p[1] == u'>') {
          p += 2;
        } else if (p[0] == u'>') {
          cur = node;
          ++p;
        } else {
          return nullptr;
        }
      }
    } else {
      // Text outside the root fails, and so does text that runs to the end without a '<'.
      if (!cur) return nullptr;
      const char16_t* lt = p;
      while (*lt != 0 && *lt != u'<') ++lt;
      if (*lt == 0) return nullptr;
      // Runs are appended, so in "<a>x<b/>y</a>" a's text is "xy". The white space that starts a
      // run was already skipped by the SkipSpace below.
      AppendUnescaped(p, lt, cur->m_wsText);
      p = lt;
    }
    p = SkipSpace(p);
  }
  // Success needs exactly one root, with every element closed.
  if (!root || cur) return nullptr;
  return root;
}

// ---------------------------------------------------------------------------------------
// Serialising

struct SWalkLevel {
  // The element whose start tag has been written, and the index of the next child to visit. Once
  // the index passes the last child, the end tag is due.
  const SXMLNode* pNode;
  size_t uiNextChild;
};

// Attributes don't count: an element with neither children nor text is written self-closed, as in
// "<a x=\"1\"/>".
inline bool HasContent(const SXMLNode* node) {
  return !node->m_vChildren.empty() || !node->m_wsText.empty();
}

void AppendStartTag(const SXMLNode* node, std::u16string& out) {
  out.push_back(u'<');
  out.append(node->m_wsName);
  // Attributes come out in the map's iteration order, not in the order they were read.
  for (const auto& [name, value] : node->m_mapAttributes) {
    out.push_back(u' ');
    out.append(name);
    out.append(u"=\"");
    AppendEscaped(value, out);
    out.push_back(u'"');
  }
  out.append(HasContent(node) ? u">" : u"/>");
}

// The text is written after all the children, just before the end tag, so "<a>x<b/></a>" is
// written back as "<a><b/>x</a>".
void AppendEndTag(const SXMLNode* node, std::u16string& out) {
  AppendEscaped(node->m_wsText, out);
  out.append(u"</");
  out.append(node->m_wsName);
  out.push_back(u'>');
}

// Namespace declaration in scope for an element's prefix: looks at the element, then each
// ancestor. Adds the declaration on the element when none is in scope or it names another URI.
void ApplyNamespaceRule(SXMLNode* node, std::u16string_view wsNamespace) {
  if (wsNamespace.empty()) return;
  // For example, "svg:rect" looks for "xmlns:svg", and "rect" looks for "xmlns".
  const size_t colon = node->m_wsName.find(u':');
  std::u16string declaration = u"xmlns";
  if (colon != std::u16string::npos) {
    declaration.push_back(u':');
    declaration.append(node->m_wsName, 0, colon);
  }
  // The nearest declaration decides. If it names the same URI nothing is added; any other URI is
  // shadowed by a new declaration on the node itself.
  for (const SXMLNode* n = node; n; n = n->m_pParent) {
    auto it = n->m_mapAttributes.find(declaration);
    if (it != n->m_mapAttributes.end()) {
      if (it->second == wsNamespace) return;
      break;
    }
  }
  node->m_mapAttributes[declaration] = std::u16string(wsNamespace);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// SXMLNode

SXMLNode::~SXMLNode() {
  // Move the descendants onto a flat list so that each node is destroyed with no children.
  std::vector<std::unique_ptr<SXMLNode>> pending = std::move(m_vChildren);
  // Each popped node has its children moved out before it is freed at the end of the pass, so no
  // node destructor ever has children to free.
  while (!pending.empty()) {
    std::unique_ptr<SXMLNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->m_vChildren) pending.push_back(std::move(child));
    node->m_vChildren.clear();
  }
}

SXMLNode* SXMLNode::AddChild(std::u16string wsName) {
  auto child = std::make_unique<SXMLNode>();
  child->m_wsName = std::move(wsName);
  child->m_pOwner = m_pOwner;
  child->m_pParent = this;
  // The new child takes the next index, keeping positions equal to indexes.
  child->m_uiPosition = static_cast<uint32_t>(m_vChildren.size());
  m_vChildren.push_back(std::move(child));
  return m_vChildren.back().get();
}

// ---------------------------------------------------------------------------------------
// Entities, public forms

std::u16string UnescapeXMLText(std::u16string_view wsText) {
  std::u16string out;
  // Decoding never makes text longer, so the input size is enough.
  out.reserve(wsText.size());
  AppendUnescaped(wsText.data(), wsText.data() + wsText.size(), out);
  return out;
}

std::u16string EscapeXMLText(std::u16string_view wsText) {
  std::u16string out;
  // Reserves exactly, since EscapedLength counts what AppendEscaped writes.
  out.reserve(EscapedLength(wsText));
  AppendEscaped(wsText, out);
  return out;
}

size_t EscapedXMLLength(std::u16string_view wsText) { return EscapedLength(wsText); }

// ---------------------------------------------------------------------------------------
// CXMLElement

bool CXMLElement::GetName(std::u16string& wsName) const {
  // Like every getter here, a null handle returns false and leaves the output untouched.
  if (!m_pNode) return false;
  wsName = m_pNode->m_wsName;
  return true;
}

std::u16string CXMLElement::Name() const { return m_pNode ? m_pNode->m_wsName : std::u16string(); }

bool CXMLElement::GetText(std::u16string& wsText) const {
  if (!m_pNode) return false;
  wsText = m_pNode->m_wsText;
  return true;
}

bool CXMLElement::GetText(int32_t& iValue) const {
  if (!m_pNode) return false;
  // The result only tells that the element exists; it does not tell whether the text held a
  // number.
  iValue = ParseInt(std::u16string_view(m_pNode->m_wsText));
  return true;
}

bool CXMLElement::GetText(bool& bValue) const {
  if (!m_pNode) return false;
  bValue = ParseBool(std::u16string_view(m_pNode->m_wsText));
  return true;
}

void CXMLElement::SetText(std::u16string_view wsText) {
  if (m_pNode) m_pNode->m_wsText.assign(wsText);
}

void CXMLElement::SetText(int32_t iValue) { SetText(std::u16string_view(FormatInt(iValue))); }
void CXMLElement::SetText(bool bValue) { SetText(std::u16string_view(FormatBool(bValue))); }

bool CXMLElement::GetAttribute(std::u16string_view wsName, std::u16string& wsValue) const {
  if (!m_pNode) return false;
  auto it = m_pNode->m_mapAttributes.find(wsName);
  if (it == m_pNode->m_mapAttributes.end()) return false;
  wsValue = it->second;
  return true;
}

bool CXMLElement::GetAttribute(std::u16string_view wsName, int32_t& iValue) const {
  std::u16string text;
  // False only when the attribute is missing; the conversion does not affect the result.
  if (!GetAttribute(wsName, text)) return false;
  iValue = ParseInt(std::u16string_view(text));
  return true;
}

bool CXMLElement::GetAttribute(std::u16string_view wsName, bool& bValue) const {
  std::u16string text;
  if (!GetAttribute(wsName, text)) return false;
  bValue = ParseBool(std::u16string_view(text));
  return true;
}

bool CXMLElement::GetAttribute(std::u16string_view wsName, double& dValue) const {
  std::u16string text;
  if (!GetAttribute(wsName, text)) return false;
  dValue = ParseDouble(text);
  return true;
}

bool CXMLElement::HasAttribute(std::u16string_view wsName) const {
  return m_pNode && m_pNode->m_mapAttributes.find(wsName) != m_pNode->m_mapAttributes.end();
}

void CXMLElement::SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                               std::u16string_view wsValue) {
  (void)wsNamespace;
  if (!m_pNode) return;
  // Replaces the value of an existing attribute in place, otherwise adds it.
  auto it = m_pNode->m_mapAttributes.find(wsName);
  if (it != m_pNode->m_mapAttributes.end())
    it->second.assign(wsValue);
  else
    m_pNode->m_mapAttributes.emplace(std::u16string(wsName), std::u16string(wsValue));
}

void CXMLElement::SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                               int32_t iValue) {
  SetAttribute(wsName, wsNamespace, std::u16string_view(FormatInt(iValue)));
}

void CXMLElement::SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                               bool bValue) {
  SetAttribute(wsName, wsNamespace, std::u16string_view(FormatBool(bValue)));
}

void CXMLElement::SetAttribute(std::u16string_view wsName, std::u16string_view wsNamespace,
                               double dValue) {
  SetAttribute(wsName, wsNamespace, std::u16string_view(FormatDouble(dValue)));
}

CXMLElement CXMLElement::GetParent() const {
  // Null for the root as well as for a null handle.
  return CXMLElement(m_pNode ? m_pNode->m_pParent : nullptr);
}

CXMLElement CXMLElement::FirstChild() const {
  if (!m_pNode || m_pNode->m_vChildren.empty()) return CXMLElement();
  return CXMLElement(m_pNode->m_vChildren.front().get());
}

CXMLElement CXMLElement::NextSibling() const {
  if (!m_pNode || !m_pNode->m_pParent) return CXMLElement();
  const auto& siblings = m_pNode->m_pParent->m_vChildren;
  // Finds the next sibling in constant time from the stored index. This holds only while positions
  // match indexes, as AddChild, AdoptSubtree and RemoveChildren keep them.
  const size_t next = size_t(m_pNode->m_uiPosition) + 1;
  return next < siblings.size() ? CXMLElement(siblings[next].get()) : CXMLElement();
}

CXMLElement CXMLElement::FindChild(std::u16string_view wsName) const {
  if (!m_pNode) return CXMLElement();
  // Returns the first child with exactly that name.
  for (const auto& child : m_pNode->m_vChildren)
    if (child->m_wsName == wsName) return CXMLElement(child.get());
  return CXMLElement();
}

CXMLElement CXMLElement::FindOrAddChild(std::u16string_view wsName, std::u16string_view wsNamespace,
                                        bool bCreate) {
  CXMLElement found = FindChild(wsName);
  if (found || !bCreate) return found;
  return AddChildElement(wsName, wsNamespace);
}

CXMLElement CXMLElement::AddChildElement(std::u16string_view wsName, std::u16string_view wsNamespace) {
  if (!m_pNode) return CXMLElement();
  SXMLNode* child = m_pNode->AddChild(std::u16string(wsName));
  // Applied after linking the child, so declarations on its ancestors are found.
  ApplyNamespaceRule(child, wsNamespace);
  return CXMLElement(child);
}

CXMLElement CXMLElement::AppendCopy(CXMLElement source) {
  if (!m_pNode || !source.m_pNode) return CXMLElement();
  // Build the copy completely before linking it in, so that copying an element into its
  // own subtree copies the tree as it was.
  auto copy = std::make_unique<SXMLNode>();
  // Holds pairs of a source node and its empty copy. Each pass fills one copy and adds empty
  // children in source order, so the copied children keep their order.
  std::vector<std::pair<const SXMLNode*, SXMLNode*>> stack{{source.m_pNode, copy.get()}};
  while (!stack.empty()) {
    auto [from, to] = stack.back();
    stack.pop_back();
    to->m_wsName = from->m_wsName;
    to->m_mapAttributes = from->m_mapAttributes;
    to->m_wsText = from->m_wsText;
    to->m_vChildren.reserve(from->m_vChildren.size());
    for (const auto& child : from->m_vChildren) {
      to->m_vChildren.push_back(std::make_unique<SXMLNode>());
      stack.emplace_back(child.get(), to->m_vChildren.back().get());
    }
  }
  copy->m_pParent = m_pNode;
  copy->m_uiPosition = static_cast<uint32_t>(m_pNode->m_vChildren.size());
  // Sets owner, parents and positions for the whole copy before it is linked in.
  AdoptSubtree(copy.get(), m_pNode->m_pOwner);
  copy->m_pParent = m_pNode;
  copy->m_uiPosition = static_cast<uint32_t>(m_pNode->m_vChildren.size());
  m_pNode->m_vChildren.push_back(std::move(copy));
  return CXMLElement(m_pNode->m_vChildren.back().get());
}

void CXMLElement::RemoveChildren(std::u16string_view wsName) {
  if (!m_pNode) return;
  auto& children = m_pNode->m_vChildren;
  // The removed subtrees are freed, so handles to them no longer point at live nodes.
  std::erase_if(children, [&](const std::unique_ptr<SXMLNode>& c) { return c->m_wsName == wsName; });
  // Renumbers the remaining children so that NextSibling stays right.
  for (uint32_t i = 0; i < children.size(); ++i) children[i]->m_uiPosition = i;
}

bool CXMLElement::ParseAttributes(std::u16string_view wsText) {
  if (!m_pNode) return false;
  // A terminated copy, because ReadAttributes stops only at a NUL and a string view need not have
  // one.
  const std::u16string text(wsText);
  const char16_t* p = text.c_str();
  // A plain list of attributes ends with the text rather than with '/' or '>'.
  return ReadAttributes(p, 0, m_pNode->m_mapAttributes, true);
}

// ---------------------------------------------------------------------------------------
// CXMLDocument

CXMLDocument::CXMLDocument() : m_pData(new SXMLDocumentData) {}

CXMLDocument::CXMLDocument(const CXMLDocument& other) : m_pData(other.m_pData) {
  // Copies share one tree: changes made through either are seen by both.
  m_pData->iRefCount.fetch_add(1, std::memory_order_relaxed);
}

CXMLDocument& CXMLDocument::operator=(const CXMLDocument& other) {
  // Also covers self-assignment: sharing the same data means nothing changes.
  if (m_pData == other.m_pData) return *this;
  // Takes the new reference before dropping the old one.
  other.m_pData->iRefCount.fetch_add(1, std::memory_order_relaxed);
  SXMLDocumentData* old = m_pData;
  m_pData = other.m_pData;
  // Deletes the old data when this document held its last reference.
  if (old->iRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
  return *this;
}

CXMLDocument::~CXMLDocument() {
  if (m_pData->iRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_pData;
}

int32_t CXMLDocument::GetRefCount() const { return m_pData->iRefCount.load(); }

bool CXMLDocument::IsEmpty() const { return !m_pData->pRoot; }

bool CXMLDocument::HasDeclaration() const { return m_pData->bDeclaration; }

void CXMLDocument::SetDeclaration(bool bDeclaration) { m_pData->bDeclaration = bDeclaration; }

CXMLElement CXMLDocument::CreateRootElement(std::u16string_view wsName, std::u16string_view wsNamespace) {
  auto root = std::make_unique<SXMLNode>();
  root->m_wsName.assign(wsName);
  root->m_pOwner = m_pData;
  // Replaces any existing root and frees its tree, so handles into that tree are no longer valid.
  m_pData->pRoot = std::move(root);
  ApplyNamespaceRule(m_pData->pRoot.get(), wsNamespace);
  return CXMLElement(m_pData->pRoot.get());
}

CXMLElement CXMLDocument::GetRootElement() const { return CXMLElement(m_pData->pRoot.get()); }

bool CXMLDocument::FromXML(const char16_t* pwszXML) {
  const char16_t* wszXML = pwszXML;
  CExVarsFrame frame("VT::FXML");
  EXV_ATTACH(frame, wszXML, evtWString);
  if (!wszXML) return false;
  bool bInstruction = false;
  std::unique_ptr<SXMLNode> root = ParseDocument(wszXML, &bInstruction);
  // A failed parse leaves the current tree and the declaration flag untouched.
  if (!root) return false;
  AdoptSubtree(root.get(), m_pData);
  m_pData->pRoot = std::move(root);
  // Only ever raises the flag; it never clears one set before.
  if (bInstruction) m_pData->bDeclaration = true;
  return true;
}

uint32_t CXMLDocument::ToXMLLength() const {
  // These counters are attached to the stage frame, so a report made during the walk shows its
  // progress.
  int32_t iLoopIndex = 0;
  int32_t iTotalLength = 0;
  CExVarsFrame frame("VT::TXL");
  EXV_ATTACH(frame, iLoopIndex, evtInt);
  EXV_ATTACH(frame, iTotalLength, evtInt);
  const SXMLNode* root = m_pData->pRoot.get();
  if (!root) return 0;
  size_t total = m_pData->bDeclaration ? kDeclarationLength : 0;
  // Counts '<' plus the name, then space, name, '="', value and '"' for each attribute, then '>'
  // or "/>". For <a x="1"/> that is 2 + 6 + 2 = 10.
  auto startLength = [](const SXMLNode* node) {
    size_t n = node->m_wsName.size() + 1;
    for (const auto& [name, value] : node->m_mapAttributes) n += EscapedLength(value) + name.size() + 4;
    return n + (HasContent(node) ? 1 : 2);
  };
  auto endLength = [](const SXMLNode* node) {
    // The escaped text plus "</", the name and '>'.
    return EscapedLength(node->m_wsText) + node->m_wsName.size() + 3;
  };
  std::vector<SWalkLevel> stack;
  total += startLength(root);
  ++iLoopIndex;
  if (HasContent(root)) stack.push_back({root, 0});
  // The same walk as ToXML, so the total equals the length ToXML produces.
  while (!stack.empty()) {
    SWalkLevel& level = stack.back();
    if (level.uiNextChild < level.pNode->m_vChildren.size()) {
      const SXMLNode* child = level.pNode->m_vChildren[level.uiNextChild++].get();
      total += startLength(child);
      ++iLoopIndex;
      if (HasContent(child)) stack.push_back({child, 0});
    } else {
      total += endLength(level.pNode);
      stack.pop_back();
    }
    iTotalLength = static_cast<int32_t>(total);
  }
  iTotalLength = static_cast<int32_t>(total);
  return static_cast<uint32_t>(total);
}

bool CXMLDocument::ToXML(std::u16string& wsOut) const {
  CExVarsFrame frame("VT::TXML");
  const SXMLNode* root = m_pData->pRoot.get();
  if (!root) return false;
  std::u16string out;
  // An exact reserve, so the output is built without regrowing.
  out.reserve(ToXMLLength());
  if (m_pData->bDeclaration) out.append(kDeclaration, kDeclarationLength);
  std::vector<SWalkLevel> stack;
  AppendStartTag(root, out);
  if (HasContent(root)) stack.push_back({root, 0});
  while (!stack.empty()) {
    SWalkLevel& level = stack.back();
    if (level.uiNextChild < level.pNode->m_vChildren.size()) {
      const SXMLNode* child = level.pNode->m_vChildren[level.uiNextChild++].get();
      AppendStartTag(child, out);
      if (HasContent(child)) stack.push_back({child, 0});
    } else {
      AppendEndTag(level.pNode, out);
      stack.pop_back();
    }
  }
  // wsOut is replaced only on success.
  wsOut.swap(out);
  return true;
}

bool CXMLDocument::LoadFromFile(std::u16string_view wsPath) {
  std::u16string text;
  if (!ReadTextFile(wsPath, text)) {
    if (LoggerWants(g_pFoundationLogger, lsWarning))
      FoundationLog(lsWarning, "Cannot read XML file \"%s\"", WideToUTF8(wsPath).c_str());
    return false;
  }
  // FromXML reads up to the first NUL, so a NUL in the file would otherwise cut the document
  // short.
  std::replace(text.begin(), text.end(), u'\0', u' ');
  if (!FromXML(text.c_str())) {
    if (LoggerWants(g_pFoundationLogger, lsWarning))
      FoundationLog(lsWarning, "Invalid XML file \"%s\": \"%s\"", WideToUTF8(wsPath).c_str(),
                    WideToUTF8(text).c_str());
    return false;
  }
  return true;
}

bool CXMLDocument::SaveToFile(std::u16string_view wsPath) const {
  CExVarsFrame frame("EXML::STF");
  std::u16string text;
  if (!ToXML(text)) return false;
  const std::string bytes = WideToUTF8(text);
  CFileAccess file;
  if (!file.Open(wsPath, efomCreateAlways, false)) return false;
  // A byte order mark comes first, then the UTF-8 text.
  if (!file.WriteUTF8BOM()) return false;
  // True only when every byte was written.
  return file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
}
