#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace Alerts {

// What the evaluation reads of the window, at the moment it runs.
struct AlertInputs {
    std::function<QString(int column, int row)> cell; // the quote table
    int switchCount = 0;
    std::function<bool(int k)> switchChecked; // switch k belongs to row k + 1
    QStringList ruleLines;
};

// True when a switched-on row's price is above its upper or below its lower
// threshold, or a spread rule's market A is above market B by more than its
// amount. Every condition is evaluated; a text that is no integer throws
// Common::AppError at once. A rule whose market is in no row 1..11, or whose line has
// fewer than four words, does not hold. With `held`, a short text is added
// to it for each condition that holds, in the order they are evaluated (for
// the alert's notification and push).
bool analyseQuotes(const AlertInputs &inputs, QStringList *held = nullptr);

} // namespace Alerts

inline QString thresholdPlaceholder()
{
    return QStringLiteral("点此输入");
}
