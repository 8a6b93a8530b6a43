/*
 * Writes a tree value as compact JSON by a depth-first walk that appends to one string. Member
 * names and string values share the same quoting and escaping, and containers recurse into their
 * children.
 */
#include "quotes/jsontree.h"

namespace Quotes {

// A value written back as JSON text (for messages that quote what was read).

static void appendJsonString(QString &out, const QString &s)
{
    out += u'"';
    // Goes by UTF-16 code units: both halves of a surrogate pair reach the default branch and are
    // copied unchanged, in order.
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
        // Follows member order, so the output may order members differently from the document.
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
    // type() dereferences the tree pointer, so an invalid value must stop here; it gives an empty
    // string, unlike a JSON null, which gives "null".
    if (isValid())
        appendJson(out, *this);
    return out;
}

} // namespace Quotes
