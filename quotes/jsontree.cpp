#include "quotes/jsontree.h"
#include "quotes/memberorder.h"
#include "quotes/numbertext.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>

namespace Quotes {

// ---------------------------------------------------------------------------
// Building the tree from rapidjson's events, parsing in place: every name,
// string and number text stays where it is in the buffer.

struct TreeBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
    using Node = JsonTree::Node;
    using Member = JsonTree::Member;
    using Type = JsonTree::Type;

    using Frame = JsonTree::Frame;

    explicit TreeBuilder(JsonTree &tree)
        : t(tree), base(tree.m_buffer.data()), frames(tree.m_frames), scratchMembers(tree.m_scratchMembers),
          scratchItems(tree.m_scratchItems)
    {
    }

    JsonTree &t;
    const char *base;
    std::vector<Frame> &frames;
    std::vector<Member> &scratchMembers;
    std::vector<std::uint32_t> &scratchItems;
    Member pendingKey {};
    bool tooDeep = false;

    std::uint32_t offsetOf(const char *s) const { return std::uint32_t(s - base); }

    std::uint32_t addNode(Type type, const char *text = nullptr, rapidjson::SizeType length = 0)
    {
        const auto index = std::uint32_t(t.m_nodes.size());
        Node node;
        node.type = type;
        node.textOffset = text ? offsetOf(text) : 0;
        node.textLength = length;
        t.m_nodes.push_back(node);
        if (!frames.empty()) {
            if (frames.back().object) {
                pendingKey.node = index;
                scratchMembers.push_back(pendingKey);
            } else {
                scratchItems.push_back(index);
            }
        }
        return index;
    }

    bool Null()
    {
        addNode(Type::Null);
        return true;
    }
    bool Bool(bool b)
    {
        addNode(b ? Type::True : Type::False);
        return true;
    }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool copy)
    {
        if (copy)
            return false; // never happens when parsing in place
        addNode(Type::Number, s, n);
        return true;
    }
    bool String(const char *s, rapidjson::SizeType n, bool copy)
    {
        if (copy)
            return false;
        addNode(Type::String, s, n);
        return true;
    }
    bool Key(const char *s, rapidjson::SizeType n, bool copy)
    {
        if (copy)
            return false;
        pendingKey = Member {offsetOf(s), n, 0, 0};
        return true;
    }
    bool open(Type type)
    {
        if (int(frames.size()) >= JsonTree::MaxDepth) {
            tooDeep = true;
            return false;
        }
        const bool object = type == Type::Object;
        const std::uint32_t node = addNode(type);
        frames.push_back(Frame {node, object, object ? scratchMembers.size() : scratchItems.size()});
        return true;
    }
    bool StartObject() { return open(Type::Object); }
    bool StartArray() { return open(Type::Array); }

    bool EndObject(rapidjson::SizeType)
    {
        const Frame f = frames.back();
        frames.pop_back();
        Node &node = t.m_nodes[f.node];
        node.first = std::uint32_t(t.m_members.size());
        node.count = std::uint32_t(scratchMembers.size() - f.start);
        t.m_members.insert(t.m_members.end(), scratchMembers.begin() + std::ptrdiff_t(f.start), scratchMembers.end());
        scratchMembers.resize(f.start);
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        const Frame f = frames.back();
        frames.pop_back();
        Node &node = t.m_nodes[f.node];
        node.first = std::uint32_t(t.m_items.size());
        t.m_items.insert(t.m_items.end(), scratchItems.begin() + std::ptrdiff_t(f.start), scratchItems.end());
        node.count = std::uint32_t(t.m_items.size()) - node.first;
        scratchItems.resize(f.start);
        return true;
    }
};

void JsonTree::clear()
{
    m_nodes.clear();
    m_members.clear();
    m_items.clear();
    m_frames.clear();
    m_scratchMembers.clear();
    m_scratchItems.clear();
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the escape "\uXXXX" at `p` (which points at the backslash),
// or -1 when no such escape stands there.
int escapedUnit(const char *p, const char *end)
{
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
        return -1;
    int unit = 0;
    for (int k = 2; k < 6; ++k) {
        const int h = hexValue(p[k]);
        if (h < 0)
            return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// Same-length replacement, in place.
void replaceLoneSurrogateEscapes(char *begin, char *end)
{
    char *p = begin;
    while ((p = static_cast<char *>(std::memchr(p, '\\', size_t(end - p)))) != nullptr) {
        const int unit = escapedUnit(p, end);
        if (unit < 0) {
            p += 2; // another escape: skip the escaped character too
            if (p >= end)
                break;
            continue;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high) {
            const int next = escapedUnit(p + 6, end);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                p += 12; // a proper pair
                continue;
            }
        }
        if (high || low)
            std::memcpy(p, "\\ufffd", 6);
        p += 6;
    }
}
} // namespace

void copyForParsingInPlace(QByteArray &buffer, const QByteArray &utf8)
{
    buffer.resize(utf8.size()); // a QByteArray ends in a NUL of its own
    std::memcpy(buffer.data(), utf8.constData(), size_t(utf8.size()));
    replaceLoneSurrogateEscapes(buffer.data(), buffer.data() + utf8.size());
}

bool JsonTree::parse(const QByteArray &utf8, QString *error)
{
    clear();
    // Parsed in place, in a copy: the caller's bytes stay as they are.
    copyForParsingInPlace(m_buffer, utf8);

    TreeBuilder builder(*this);
    rapidjson::InsituStringStream stream(m_buffer.data());
    rapidjson::Reader reader;
    // rapidjson's recursive parser: the handler refuses nesting beyond
    // MaxDepth, which bounds its recursion, and it is faster than the iterative one.
    constexpr unsigned flags
        = rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (!ok) {
        if (error) {
            *error = builder.tooDeep ? QStringLiteral("nesting too deep")
                                     : QStringLiteral("%1 at offset %2")
                                           .arg(QString::fromUtf8(rapidjson::GetParseError_En(ok.Code())))
                                           .arg(ok.Offset());
        }
        clear();
        m_buffer.resize(0);
        return false;
    }
    return true;
}

const JsonTree::Node &JsonTree::orderedObject(std::uint32_t index) const
{
    Node &node = m_nodes[index];
    if (node.ordered)
        return node;
    node.ordered = true;
    const auto begin = m_members.begin() + node.first;
    const auto end = begin + node.count;
    for (auto it = begin; it != end; ++it)
        it->hash = memberNameHash(slice(it->nameOffset, it->nameLength));
    // Equal names keep their document order (node numbers grow with it).
    std::sort(begin, end, [this](const Member &a, const Member &b) {
        if (a.hash != b.hash)
            return a.hash > b.hash;
        const std::string_view na = slice(a.nameOffset, a.nameLength), nb = slice(b.nameOffset, b.nameLength);
        if (na != nb)
            return utf8UnitsLess(na, nb);
        return a.node < b.node;
    });
    // Of several members with one name the last one counts.
    auto out = begin;
    for (auto it = begin; it != end; ++it) {
        const auto next = it + 1;
        if (next != end && next->hash == it->hash
            && slice(next->nameOffset, next->nameLength) == slice(it->nameOffset, it->nameLength))
            continue;
        *out++ = *it;
    }
    node.count = std::uint32_t(out - begin);
    return node;
}

// ---------------------------------------------------------------------------
// Values.

int JsonTree::Value::memberCount() const
{
    return isObject() ? int(m_tree->orderedObject(m_node).count) : 0;
}

std::string_view JsonTree::Value::memberNameUtf8(int i) const
{
    const Member &m = m_tree->m_members[m_tree->orderedObject(m_node).first + std::uint32_t(i)];
    return m_tree->slice(m.nameOffset, m.nameLength);
}

QString JsonTree::Value::memberName(int i) const
{
    const std::string_view name = memberNameUtf8(i);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

JsonTree::Value JsonTree::Value::memberValue(int i) const
{
    return Value(m_tree, m_tree->m_members[m_tree->orderedObject(m_node).first + std::uint32_t(i)].node);
}

JsonTree::Value JsonTree::Value::member(std::string_view name) const
{
    if (!isObject())
        return {};
    // In document order the last member of a name counts; in member order there is one.
    const Node &node = m_tree->m_nodes[m_node];
    for (std::uint32_t i = node.count; i-- > 0;) {
        const Member &m = m_tree->m_members[node.first + i];
        if (m.nameLength == name.size() && (name.empty() || m_tree->m_buffer[m.nameOffset] == name.front())
            && m_tree->slice(m.nameOffset, m.nameLength) == name)
            return Value(m_tree, m.node);
    }
    return {};
}

int JsonTree::Value::itemCount() const
{
    return isValid() && type() == Type::Array ? int(m_tree->m_nodes[m_node].count) : 0;
}

JsonTree::Value JsonTree::Value::item(int i) const
{
    return Value(m_tree, m_tree->m_items[m_tree->m_nodes[m_node].first + std::uint32_t(i)]);
}

bool JsonTree::Value::isText(std::string_view utf8) const
{
    return isValid() && type() == Type::String && raw() == utf8;
}

QString JsonTree::Value::text() const
{
    if (!isValid())
        return {};
    switch (type()) {
    case Type::Null: return QStringLiteral("null");
    case Type::False: return QStringLiteral("false");
    case Type::True: return QStringLiteral("true");
    case Type::Number: return numberText(raw());
    case Type::String: {
        const std::string_view s = raw();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case Type::Object:
    case Type::Array: return json();
    }
    return {};
}

double JsonTree::Value::number() const
{
    if (!isValid())
        return 0;
    switch (type()) {
    case Type::Number: return numberValue(raw());
    case Type::String: return textNumberValue(raw());
    case Type::True: return 1;
    default: return 0;
    }
}

} // namespace Quotes
