#include "quotes/jsontree.h"

#include <QList>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

quint32 memberNameHash(QStringView name)
{
    quint32 h = 0;
    for (QChar c : name)
        h = h * 129u + c.unicode() + 0x9E370001u;
    return h;
}

static bool unitsLess(QStringView a, QStringView b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

bool memberOrderLess(QStringView a, QStringView b)
{
    const quint32 ha = memberNameHash(a);
    const quint32 hb = memberNameHash(b);
    if (ha != hb)
        return ha > hb;
    return unitsLess(a, b);
}

// ---------------------------------------------------------------------------
// Building the tree from rapidjson's events.

struct TreeBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
    using Node = JsonTree::Node;
    using Member = JsonTree::Member;
    using Type = JsonTree::Type;

    explicit TreeBuilder(JsonTree &tree) : t(tree) {}

    struct Frame {
        int node;
        bool object;
        size_t start; // where this container's children begin in the scratch lists
    };

    JsonTree &t;
    std::vector<Frame> frames;
    std::vector<Member> scratchMembers;
    std::vector<int> scratchItems;
    QString pendingKey;
    quint32 pendingHash = 0;
    bool tooDeep = false;

    int addNode(Type type, QString text = {})
    {
        const int index = int(t.m_nodes.size());
        t.m_nodes.push_back(Node{type, 0, 0, std::move(text)});
        if (!frames.empty()) {
            if (frames.back().object)
                scratchMembers.push_back(Member{std::move(pendingKey), pendingHash, index});
            else
                scratchItems.push_back(index);
        }
        return index;
    }

    bool Null() { addNode(Type::Null); return true; }
    bool Bool(bool b) { addNode(b ? Type::True : Type::False); return true; }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool)
    {
        addNode(Type::Number, QString::fromLatin1(s, int(n)));
        return true;
    }
    bool String(const char *s, rapidjson::SizeType n, bool)
    {
        addNode(Type::String, QString::fromUtf8(s, int(n)));
        return true;
    }
    bool Key(const char *s, rapidjson::SizeType n, bool)
    {
        pendingKey = QString::fromUtf8(s, int(n));
        pendingHash = memberNameHash(pendingKey);
        return true;
    }
    bool open(Type type)
    {
        if (int(frames.size()) >= JsonTree::MaxDepth) {
            tooDeep = true;
            return false;
        }
        const bool object = type == Type::Object;
        const int node = addNode(type);
        frames.push_back(Frame{node, object, object ? scratchMembers.size() : scratchItems.size()});
        return true;
    }
    bool StartObject() { return open(Type::Object); }
    bool StartArray() { return open(Type::Array); }

    bool EndObject(rapidjson::SizeType)
    {
        const Frame f = frames.back();
        frames.pop_back();
        auto begin = scratchMembers.begin() + f.start;
        auto end = scratchMembers.end();
        std::stable_sort(begin, end, [](const Member &a, const Member &b) {
            if (a.hash != b.hash)
                return a.hash > b.hash;
            return unitsLess(a.name, b.name);
        });
        Node &node = t.m_nodes[f.node];
        node.first = int(t.m_members.size());
        for (auto it = begin; it != end; ++it) {
            // Of several members with one name the last one counts.
            auto next = it + 1;
            if (next != end && next->hash == it->hash && next->name == it->name)
                continue;
            t.m_members.push_back(std::move(*it));
        }
        node.count = int(t.m_members.size()) - node.first;
        scratchMembers.erase(begin, end);
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        const Frame f = frames.back();
        frames.pop_back();
        Node &node = t.m_nodes[f.node];
        node.first = int(t.m_items.size());
        t.m_items.insert(t.m_items.end(), scratchItems.begin() + f.start, scratchItems.end());
        node.count = int(t.m_items.size()) - node.first;
        scratchItems.resize(f.start);
        return true;
    }
};

bool JsonTree::parse(const QByteArray &utf8, QString *error)
{
    m_nodes.clear();
    m_members.clear();
    m_items.clear();
    TreeBuilder builder(*this);
    rapidjson::MemoryStream stream(utf8.constData(), size_t(utf8.size()));
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag
                               | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (!ok) {
        if (error) {
            *error = builder.tooDeep ? QStringLiteral("nesting too deep")
                                     : QStringLiteral("%1 at offset %2")
                                           .arg(QString::fromUtf8(rapidjson::GetParseError_En(ok.Code())))
                                           .arg(ok.Offset());
        }
        m_nodes.clear();
        m_members.clear();
        m_items.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Values.

JsonTree::Type JsonTree::Value::type() const { return m_tree->m_nodes[m_node].type; }

int JsonTree::Value::memberCount() const
{
    return isObject() ? m_tree->m_nodes[m_node].count : 0;
}

QString JsonTree::Value::memberName(int i) const
{
    return m_tree->m_members[m_tree->m_nodes[m_node].first + i].name;
}

JsonTree::Value JsonTree::Value::memberValue(int i) const
{
    return Value(m_tree, m_tree->m_members[m_tree->m_nodes[m_node].first + i].node);
}

JsonTree::Value JsonTree::Value::member(QStringView name) const
{
    if (!isObject())
        return {};
    const Node &node = m_tree->m_nodes[m_node];
    const quint32 hash = memberNameHash(name);
    for (int i = 0; i < node.count; ++i) {
        const Member &m = m_tree->m_members[node.first + i];
        if (m.hash == hash && m.name == name)
            return Value(m_tree, m.node);
    }
    return {};
}

JsonTree::Value JsonTree::Value::lookup(QStringView dottedPath) const
{
    Value v = *this;
    for (QStringView part : dottedPath.split(u'.')) {
        v = v.member(part);
        if (!v.isValid())
            break;
    }
    return v;
}

int JsonTree::Value::itemCount() const
{
    return isValid() && type() == Type::Array ? m_tree->m_nodes[m_node].count : 0;
}

JsonTree::Value JsonTree::Value::item(int i) const
{
    return Value(m_tree, m_tree->m_items[m_tree->m_nodes[m_node].first + i]);
}

QString JsonTree::Value::text() const
{
    if (!isValid())
        return {};
    const Node &node = m_tree->m_nodes[m_node];
    switch (node.type) {
    case Type::Null: return QStringLiteral("null");
    case Type::False: return QStringLiteral("false");
    case Type::True: return QStringLiteral("true");
    case Type::Number: return numberText(node.text);
    case Type::String: return node.text;
    case Type::Object:
    case Type::Array: return json();
    }
    return {};
}

double JsonTree::Value::number() const
{
    if (!isValid())
        return 0;
    const Node &node = m_tree->m_nodes[m_node];
    switch (node.type) {
    case Type::Number: return numberValue(node.text);
    case Type::String: return textNumberValue(node.text);
    case Type::True: return 1;
    default: return 0;
    }
}

static void appendJsonString(QString &out, const QString &s)
{
    out += u'"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

// Depth is bounded by MaxDepth, so the recursion is too.
static void appendJson(QString &out, const JsonTree::Value &v)
{
    switch (v.type()) {
    case JsonTree::Type::Null: out += QLatin1String("null"); break;
    case JsonTree::Type::False: out += QLatin1String("false"); break;
    case JsonTree::Type::True: out += QLatin1String("true"); break;
    case JsonTree::Type::Number: out += v.text(); break;
    case JsonTree::Type::String: appendJsonString(out, v.text()); break;
    case JsonTree::Type::Object:
        out += u'{';
        for (int i = 0; i < v.memberCount(); ++i) {
            if (i)
                out += u',';
            appendJsonString(out, v.memberName(i));
            out += u':';
            appendJson(out, v.memberValue(i));
        }
        out += u'}';
        break;
    case JsonTree::Type::Array:
        out += u'[';
        for (int i = 0; i < v.itemCount(); ++i) {
            if (i)
                out += u',';
            appendJson(out, v.item(i));
        }
        out += u']';
        break;
    }
}

QString JsonTree::Value::json() const
{
    QString out;
    if (isValid())
        appendJson(out, *this);
    return out;
}

// ---------------------------------------------------------------------------
// Numbers.

// strtod in the C locale, whatever the user's regional settings say.
static double cStrtod(const QByteArray &text)
{
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(text.constData(), nullptr, cLocale);
}

double numberValue(QStringView sent)
{
    return cStrtod(sent.toLatin1());
}

double textNumberValue(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9')
        ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return 0;
    }
    if (i != n)
        return 0;
    return cStrtod(text.mid(start).toLatin1());
}

namespace {
// A double rounded to 15 significant digits: the digits and the decimal
// exponent of the first one.
struct Digits15 {
    char digits[15];
    int exponent;
};

Digits15 roundTo15(double magnitude)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14);
    Digits15 d{};
    // "d.dddddddddddddde+XX"
    d.digits[0] = buf[0];
    std::copy(buf + 2, buf + 16, d.digits + 1);
    int exponent = 0;
    std::from_chars(buf + 17 + (buf[17] == '+' ? 1 : 0), res.ptr, exponent);
    d.exponent = exponent;
    return d;
}

QString stripZerosKeepPoint(QString s)
{
    while (s.endsWith(u'0'))
        s.chop(1);
    return s;
}
} // namespace

QString numberText(QStringView sent)
{
    const bool negative = sent.startsWith(u'-');
    const QStringView body = negative ? sent.mid(1) : sent;
    const qsizetype point = body.indexOf(u'.');
    const bool hasExponent = body.contains(u'e') || body.contains(u'E');

    if (point < 0 && !hasExponent) {
        bool allZero = std::all_of(body.begin(), body.end(), [](QChar c) { return c == u'0'; });
        return allZero ? QStringLiteral("0") : sent.toString();
    }
    if (!hasExponent && body.size() - point - 1 <= 4) {
        const QStringView whole = body.left(point);
        QStringView fraction = body.mid(point + 1);
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        const bool zero = fraction.isEmpty() && std::all_of(whole.begin(), whole.end(), [](QChar c) { return c == u'0'; });
        if (zero)
            return QStringLiteral("0");
        return (negative ? QStringLiteral("-") : QString()) + whole.toString() + u'.' + fraction.toString();
    }

    const double value = numberValue(sent);
    if (value == 0)
        return QStringLiteral("0");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    const Digits15 d = roundTo15(std::fabs(value));
    QString out = negative ? QStringLiteral("-") : QString();
    if (d.exponent >= -1 && d.exponent < 15) {
        if (d.exponent == -1) {
            out += QLatin1String("0.") + stripZerosKeepPoint(QString::fromLatin1(d.digits, 15));
        } else {
            out += QString::fromLatin1(d.digits, d.exponent + 1);
            if (d.exponent < 14)
                out += u'.' + stripZerosKeepPoint(QString::fromLatin1(d.digits + d.exponent + 1, 14 - d.exponent));
        }
        return out;
    }
    out += QChar(QLatin1Char(d.digits[0])) + QString(u'.') + stripZerosKeepPoint(QString::fromLatin1(d.digits + 1, 14));
    out += QStringLiteral("e%1%2").arg(QChar(d.exponent < 0 ? u'-' : u'+')).arg(std::abs(d.exponent), 3, 10, QLatin1Char('0'));
    return out;
}
