#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <vector>

// The quote document's reading layer: a JSON text read through rapidjson's
// event interface into a small tree that keeps each number's text as sent.
// Object members are kept in member order (see memberOrderLess), a later
// member of the same name replacing an earlier one.
class JsonTree {
public:
    enum class Type { Null, False, True, Number, String, Object, Array };

    // A value of the tree; cheap to copy, valid while its tree lives.
    class Value {
    public:
        Value() = default;
        bool isValid() const { return m_tree != nullptr; }
        Type type() const;
        bool isObject() const { return isValid() && type() == Type::Object; }

        int memberCount() const;           // objects
        QString memberName(int i) const;   // in member order
        Value memberValue(int i) const;
        Value member(QStringView name) const;      // exact name
        Value lookup(QStringView dottedPath) const; // "now.last"
        int itemCount() const;             // arrays
        Value item(int i) const;

        // The value as text and as a number, by the program's reading rules.
        QString text() const;
        double number() const;
        // Compact JSON text of the value.
        QString json() const;

    private:
        friend class JsonTree;
        Value(const JsonTree *tree, int node) : m_tree(tree), m_node(node) {}
        const JsonTree *m_tree = nullptr;
        int m_node = 0;
    };

    // Nesting deeper than this refuses the document.
    static constexpr int MaxDepth = 256;

    // Reads one JSON value; leading white space is skipped and text after the
    // first complete value is ignored. Returns false (and an empty tree) for a
    // text that is not standard JSON.
    bool parse(const QByteArray &utf8, QString *error = nullptr);
    Value root() const { return m_nodes.empty() ? Value() : Value(this, 0); }

private:
    friend class Value;
    friend struct TreeBuilder;
    struct Node {
        Type type;
        int first = 0; // members or items
        int count = 0;
        QString text;  // decoded string, or the number's text as sent
    };
    struct Member {
        QString name;
        quint32 hash;
        int node;
    };
    std::vector<Node> m_nodes;
    std::vector<Member> m_members;
    std::vector<int> m_items;
};

// The 32-bit hash that decides member order: h = h * 129 + c + 0x9E370001 over
// the UTF-16 code units of the name.
quint32 memberNameHash(QStringView name);
// Member order: descending hash, ties by ascending UTF-16 code units.
bool memberOrderLess(QStringView a, QStringView b);

// Text of a JSON number given as sent.
QString numberText(QStringView sent);
// Number of a JSON number given as sent, and of a JSON text (0 unless the
// whole text is a decimal number).
double numberValue(QStringView sent);
double textNumberValue(QStringView text);
