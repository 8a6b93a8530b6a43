#include "gateway/exchanges/jsonreading.h"

#include <charconv>
#include <cmath>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Gateway {

JsonValue JsonValue::member(const char *name) const
{
    if (!isObject())
        return {};
    const auto it = m_value->FindMember(name);
    return it == m_value->MemberEnd() ? JsonValue() : JsonValue(&it->value);
}

JsonValue JsonValue::item(unsigned index) const
{
    if (!isArray() || index >= m_value->Size())
        return {};
    return JsonValue(&(*m_value)[index]);
}

unsigned JsonValue::size() const
{
    if (isArray())
        return m_value->Size();
    if (isObject())
        return m_value->MemberCount();
    return 0;
}

JsonValue JsonValue::firstMember() const
{
    if (!isObject() || m_value->MemberCount() == 0)
        return {};
    return JsonValue(&m_value->MemberBegin()->value);
}

std::string_view JsonValue::view() const
{
    if (!m_value || !m_value->IsString())
        return {};
    return {m_value->GetString(), m_value->GetStringLength()};
}

bool JsonValue::is(std::string_view text) const
{
    return m_value && m_value->IsString() && view() == text;
}

QString JsonValue::text() const
{
    const std::string_view t = view();
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

std::optional<double> JsonValue::figure() const
{
    const std::string_view t = view();
    double value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QByteArray JsonValue::json() const
{
    if (!m_value)
        return {};
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    m_value->Accept(writer);
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

JsonMessage::JsonMessage(const QByteArray &bytes) : m_text(bytes.constData(), bytes.size())
{
    // In place: every stream message is read, and reading each text and
    // number into a copy of its own was most of the reading (a NUL ends the
    // text for either way).
    m_document.ParseInsitu<rapidjson::kParseNumbersAsStringsFlag>(m_text.data());
    if (m_document.HasParseError())
        m_start = bytes.left(40).simplified();
}

ReadError JsonMessage::notJson() const
{
    return {ReadError::Kind::NotJson,
            QStringLiteral("not JSON (%1): %2")
                .arg(QString::fromUtf8(rapidjson::GetParseError_En(m_document.GetParseError())),
                     QString::fromUtf8(m_start))};
}

std::optional<QDateTime> exchangeTime(JsonValue value, TimeForm form)
{
    if (form == TimeForm::Iso) {
        const QDateTime t = QDateTime::fromString(value.text(), Qt::ISODateWithMs);
        return t.isValid() ? std::optional<QDateTime>(t.toUTC()) : std::nullopt;
    }
    const std::optional<double> number = value.figure();
    if (!number || *number <= 0)
        return std::nullopt;
    switch (form) {
    case TimeForm::Seconds: return QDateTime::fromSecsSinceEpoch(qint64(*number), Qt::UTC);
    case TimeForm::Milliseconds: return QDateTime::fromMSecsSinceEpoch(qint64(*number), Qt::UTC);
    case TimeForm::Microseconds: return QDateTime::fromMSecsSinceEpoch(qint64(*number / 1000), Qt::UTC);
    case TimeForm::Iso: break;
    }
    return std::nullopt;
}

Reading tickerOf(NamedFigure last, NamedFigure high, NamedFigure low, NamedFigure volume, std::optional<QDateTime> time)
{
    Quote quote;
    for (auto [figure, into] : {std::pair {&last, &quote.last}, std::pair {&high, &quote.high},
                                std::pair {&low, &quote.low}, std::pair {&volume, &quote.volume}}) {
        *into = figure->value.figure();
        if (!*into)
            return unexpected(QStringLiteral("missing or bad \"%1\"").arg(QLatin1String(figure->name)));
    }
    quote.exchangeTime = time;
    return quote;
}

Reading withBook(Reading reading, const JsonValue &bid, const JsonValue &ask)
{
    Quote *quote = std::get_if<Quote>(&reading);
    const std::optional<double> b = bid.figure(), a = ask.figure();
    if (quote && b && a) {
        quote->bid = b;
        quote->ask = a;
    }
    return reading;
}

ReadError refused(const QString &why)
{
    return {ReadError::Kind::Refused, why};
}

ReadError unexpected(const QString &what)
{
    return {ReadError::Kind::Unexpected, what};
}

} // namespace Gateway

namespace Gateway {

Reading withKeptBook(Reading ticker, StreamContext &context)
{
    Quote *quote = std::get_if<Quote>(&ticker);
    if (!quote)
        return ticker;
    if (context.hasBook && !quote->bid) {
        quote->bid = context.bid;
        quote->ask = context.ask;
    }
    context.ticker = *quote;
    return ticker;
}

StreamMessage bookBesideTicker(StreamContext &context, const JsonValue &bid, const JsonValue &ask,
                               std::optional<QDateTime> time)
{
    const std::optional<double> b = bid.figure(), a = ask.figure();
    if (!b || !a)
        return StreamMessage::alive(); // an empty side: no book to show
    context.hasBook = true;
    context.bid = *b;
    context.ask = *a;
    if (!context.ticker)
        return StreamMessage::alive();
    Quote quote = *context.ticker;
    quote.bid = b;
    quote.ask = a;
    if (time && (!quote.exchangeTime || *time > *quote.exchangeTime))
        quote.exchangeTime = time;
    return *StreamMessage::of({quote});
}

} // namespace Gateway
