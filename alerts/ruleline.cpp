#include "alerts/ruleline.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace Alerts {

QString ruleLine(int number, const QString &marketA, const QString &marketB, const QString &amount)
{
    return QStringLiteral("规则") + QString::number(number) + QStringLiteral("：当“") + marketA
        + QStringLiteral("”高于“") + marketB + QStringLiteral("”的最新成交价“") + amount
        + QStringLiteral("”时，提醒你。");
}

QString renumberedRuleLine(const QString &line, int index)
{
    const QString oldNumber = QString::number(index + 2);
    const qsizetype at = line.indexOf(oldNumber);
    if (at < 0)
        return line;
    QString renumbered = line;
    renumbered.replace(at, oldNumber.size(), QString::number(index + 1));
    return renumbered;
}

namespace {
struct CodeDeleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};

// Compiled once: "\w+" in UTF-8 mode, no Unicode properties, default tables,
// so \w is exactly the 63 ASCII word characters.
const pcre2_code *wordPattern()
{
    static const std::unique_ptr<pcre2_code, CodeDeleter> code([] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>("\\w+"), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset,
                             nullptr);
    }());
    return code.get();
}
} // namespace

QStringList ruleLineWords(const QString &line)
{
    QStringList words;
    const pcre2_code *code = wordPattern();
    if (!code)
        return words;
    const QByteArray utf8 = line.toUtf8();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(pcre2_match_data_create_from_pattern(code, nullptr));
    PCRE2_SIZE start = 0;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(utf8.constData());
    const PCRE2_SIZE length = PCRE2_SIZE(utf8.size());
    while (start <= length) {
        const int rc = pcre2_match(code, subject, length, start, 0, match.get(), nullptr);
        if (rc < 0)
            break;
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match.get());
        words.append(QString::fromUtf8(utf8.constData() + ovector[0], qsizetype(ovector[1] - ovector[0])));
        start = ovector[1]; // "\w+" never matches empty, so this always moves on
    }
    return words;
}

} // namespace Alerts
