#pragma once
#include "gateway/exchanges/exchange.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <rapidjson/document.h>
#include <string_view>

// What every exchange's readers read with, REST answers and stream messages
// alike: rapidjson, with numbers kept as the text they were sent as. Figures
// come as JSON numbers from some exchanges and as JSON texts of numbers from
// others; both are read from their text by std::from_chars, exactly rounded
// and whatever the regional settings. A stream brings several messages a
// second: reading them this way costs a fraction of a Qt JSON document.
namespace Gateway {

// A value of a message, or none. Every accessor can be asked of none and
// gives none, so that a reader follows a documented shape without checking
// each step, and finds out at the end what is missing.
class JsonValue {
public:
    JsonValue() = default;
    explicit JsonValue(const rapidjson::Value *value) : m_value(value) { }

    bool exists() const { return m_value != nullptr; }
    bool isObject() const { return m_value && m_value->IsObject(); }
    bool isArray() const { return m_value && m_value->IsArray(); }
    bool isTrue() const { return m_value && m_value->IsTrue(); }
    JsonValue member(const char *name) const;
    JsonValue item(unsigned index) const;
    // Items of an array, members of an object, else 0.
    unsigned size() const;
    // The value of an object's first member.
    JsonValue firstMember() const;
    // Whether it is the JSON text `text` (or a number sent as those digits).
    bool is(std::string_view text) const;
    // A text, or a number as sent; empty for anything else.
    QString text() const;
    // A figure, sent as a JSON number or as a text of one.
    std::optional<double> figure() const;
    // The value written back as compact JSON.
    QByteArray json() const;

private:
    std::string_view view() const;
    const rapidjson::Value *m_value = nullptr;
};

// One message or answer body, read whole.
class JsonMessage {
public:
    explicit JsonMessage(const QByteArray &bytes);
    bool isJson() const { return !m_document.HasParseError(); }
    // Why it is not JSON, with its first bytes.
    ReadError notJson() const;
    JsonValue root() const { return JsonValue(isJson() ? &m_document : nullptr); }

private:
    QByteArray m_text; // a copy of the bytes, read in place: the values' texts lie in it
    rapidjson::Document m_document;
    QByteArray m_start;
};

// Reads an answer's body as JSON and hands its root to `read`; "not JSON"
// otherwise.
template<typename Read> Reading readAnswer(const QByteArray &body, Read read)
{
    const JsonMessage answer(body);
    if (!answer.isJson())
        return answer.notJson();
    return read(answer.root());
}

// The forms exchanges give the time of their figures in.
enum class TimeForm {
    Seconds, // since 1970
    Milliseconds,
    Microseconds,
    Iso, // ISO 8601, to the millisecond or finer
};
// The time `value` gives in `form`, in UTC; nothing when it gives none.
std::optional<QDateTime> exchangeTime(JsonValue value, TimeForm form);

// A figure of a ticker and the member it was read from, to name it when it
// is missing.
struct NamedFigure {
    const char *name;
    JsonValue value;
};
// A ticker's quote from its four figures; the first one missing or bad is named.
Reading tickerOf(NamedFigure last, NamedFigure high, NamedFigure low, NamedFigure volume,
                 std::optional<QDateTime> time = std::nullopt);
// `reading` with the best bid and ask from these members, where both are
// figures: a message without them is still taken for its price.
Reading withBook(Reading reading, const JsonValue &bid, const JsonValue &ask);
// Where the book comes on a channel of its own: a ticker takes the last
// book that channel gave, and a book repeats the last ticker with itself
// (no trade changed the ticker's figures since), at the book's time where
// that is later. Before the first ticker a book only shows the stream lives.
Reading withKeptBook(Reading ticker, StreamContext &context);
StreamMessage bookBesideTicker(StreamContext &context, const JsonValue &bid, const JsonValue &ask,
                               std::optional<QDateTime> time);
// The exchange refused, saying why; or answered in a shape it does not document.
ReadError refused(const QString &why);
ReadError unexpected(const QString &what);

} // namespace Gateway
