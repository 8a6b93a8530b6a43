#include "alerts/alertevaluation.h"
#include "alerts/ruleline.h"
#include "common/integerreading.h"
#include "common/quotecolumns.h"

#include <optional>

namespace {
constexpr int LastRuleLookupRow = 11;

bool isSet(const QString &threshold)
{
    return !threshold.isEmpty() && threshold != thresholdPlaceholder();
}

// The price of the last row 1..11 named exactly so; every such row is read.
std::optional<qint64> priceOf(const Alerts::AlertInputs &in, const QString &market)
{
    std::optional<qint64> price;
    for (int row = 1; row <= LastRuleLookupRow; ++row)
        if (in.cell(Common::QuoteColumn::Market, row) == market)
            price = Common::readInteger(in.cell(Common::QuoteColumn::PriceYuan, row));
    return price;
}
} // namespace

namespace Alerts {

bool analyseQuotes(const AlertInputs &in, QStringList *held)
{
    bool flag = false;
    // Texts are filled in one pass: market names come from the network and may hold "%1".
    auto holds = [&](const QString &text) {
        flag = true;
        if (held)
            held->append(text);
    };
    for (int k = 0; k < in.switchCount; ++k) {
        if (!in.switchChecked(k))
            continue;
        const int row = k + 1;
        const QString upper = in.cell(Common::QuoteColumn::UpperThreshold, row);
        if (isSet(upper)) {
            const int price = Common::readInteger(in.cell(Common::QuoteColumn::PriceYuan, row));
            const int limit = Common::readInteger(upper);
            if (price > limit)
                holds(QStringLiteral("%1 最新价 %2，高于上限 %3")
                          .arg(in.cell(Common::QuoteColumn::Market, row), QString::number(price),
                               QString::number(limit)));
        }
        const QString lower = in.cell(Common::QuoteColumn::LowerThreshold, row);
        if (isSet(lower)) {
            const int price = Common::readInteger(in.cell(Common::QuoteColumn::PriceYuan, row));
            const int limit = Common::readInteger(lower);
            if (price < limit)
                holds(QStringLiteral("%1 最新价 %2，低于下限 %3")
                          .arg(in.cell(Common::QuoteColumn::Market, row), QString::number(price),
                               QString::number(limit)));
        }
    }

    for (const QString &line : in.ruleLines) {
        const QStringList words = ruleLineWords(line);
        if (words.size() < 4)
            continue;
        const QString marketA = words.at(1);
        const QString marketB = words.at(2);
        const qint64 amount = Common::readInteger(words.at(3));
        const std::optional<qint64> priceA = priceOf(in, marketA);
        const std::optional<qint64> priceB = priceOf(in, marketB);
        // Prices are 32-bit, so their difference is computed in 64 bits.
        if (priceA && priceB && *priceA - *priceB > amount)
            holds(QStringLiteral("%1（%2 %3，%4 %5）")
                      .arg(line, marketA, QString::number(*priceA), marketB, QString::number(*priceB)));
    }
    return flag;
}

} // namespace Alerts
