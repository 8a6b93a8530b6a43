#pragma once
#include <QString>
#include <QStringList>

namespace Alerts {

// A spread rule exists only as its line in the rule list:
// 规则N：当“A”高于“B”的最新成交价“X”时，提醒你。
QString ruleLine(int number, const QString &marketA, const QString &marketB, const QString &amount);

// The rule line with the number of rule k+2 (now standing at index k) set to
// k+1: the first occurrence of the old number is replaced.
QString renumberedRuleLine(const QString &line, int index);

// The words of a rule line: longest runs of A-Z, a-z, 0-9 and "_", found with
// PCRE2's "\w+" in UTF-8 mode without Unicode properties.
QStringList ruleLineWords(const QString &line);

} // namespace Alerts
