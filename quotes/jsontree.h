#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quotes {

// The quote document's reading layer: a JSON text read through rapidjson's
// event interface into a small tree that keeps each number's text as sent.
// Object members are kept in member order (descending name hash, ties by
// ascending UTF-16 code units), a later
// member of the same name replacing an earlier one. Texts stay UTF-8 slices
// of the parsed buffer until they are asked for.
class JsonTree {
public:
    enum class Type : std::uint8_t {
        Null,
        False,
        True,
        Number,
        String,
        Object,
        Array
    };

    // A value of the tree; cheap to copy, valid while its tree lives.
    class Value {
    public:
        Value() = default;
        bool isValid() const { return m_tree != nullptr; }
        Type type() const;
        bool isObject() const { return isValid() && type() == Type::Object; }

        int memberCount() const; // objects; 0 for anything else
        QString memberName(int i) const; // in member order
        std::string_view memberNameUtf8(int i) const;
        Value memberValue(int i) const;
        Value member(std::string_view name) const; // exact name, UTF-8
        int itemCount() const; // arrays; 0 for anything else
        Value item(int i) const;

        // The UTF-8 of a JSON text, or a number's text as sent.
        std::string_view rawText() const { return isValid() ? raw() : std::string_view(); }
        // Whether the value is a JSON text equal to `utf8`.
        bool isText(std::string_view utf8) const;
        // The value as text and as a number, by the program's reading rules.
        QString text() const;
        double number() const;
        // Compact JSON text of the value.
        QString json() const;

    private:
        friend class JsonTree;
        Value(const JsonTree *tree, std::uint32_t node) : m_tree(tree), m_node(node) { }
        std::string_view raw() const;
        const JsonTree *m_tree = nullptr;
        std::uint32_t m_node = 0;
    };

    // Nesting deeper than this refuses the document.
    static constexpr int MaxDepth = 256;

    // Reads one JSON value; leading white space is skipped and text after the
    // first complete value is ignored. Returns false (and an empty tree) for a
    // text that is not standard JSON. A tree parsed again reuses its storage.
    bool parse(const QByteArray &utf8, QString *error = nullptr);
    Value root() const { return m_nodes.empty() ? Value() : Value(this, 0); }

private:
    friend class Value;
    friend struct TreeBuilder;
    struct Node {
        Type type;
        bool ordered = false; // objects: members put in member order yet
        std::uint32_t first = 0; // members or items
        std::uint32_t count = 0;
        std::uint32_t textOffset = 0; // string or number text in m_buffer
        std::uint32_t textLength = 0;
    };
    struct Member {
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        std::uint32_t hash;
        std::uint32_t node;
    };
    struct Frame {
        std::uint32_t node;
        bool object;
        size_t start; // where this container's children begin in the scratch lists
    };
    std::string_view slice(std::uint32_t offset, std::uint32_t length) const
    {
        return std::string_view(m_buffer.data() + offset, length);
    }
    void clear();
    // Objects keep their members in document order until someone asks for
    // member order: lookups by name never need it.
    const Node &orderedObject(std::uint32_t node) const;

    QByteArray m_buffer; // the document, strings decoded in place
    mutable std::vector<Node> m_nodes;
    mutable std::vector<Member> m_members;
    std::vector<std::uint32_t> m_items;
    // Work lists of the parse, kept for the next one.
    std::vector<Frame> m_frames;
    std::vector<Member> m_scratchMembers;
    std::vector<std::uint32_t> m_scratchItems;
};

inline JsonTree::Type JsonTree::Value::type() const
{
    return m_tree->m_nodes[m_node].type;
}

inline std::string_view JsonTree::Value::raw() const
{
    const Node &node = m_tree->m_nodes[m_node];
    return m_tree->slice(node.textOffset, node.textLength);
}

// Copies a document into `buffer` for parsing in place, NUL-terminated, with
// every surrogate escape that is not half of a pair ("\\ud800" alone)
// replaced by "\\ufffd": like most JSON readers, it reads as U+FFFD instead
// of making the whole document unreadable. The buffer keeps its capacity.
void copyForParsingInPlace(QByteArray &buffer, const QByteArray &utf8);

} // namespace Quotes
