#pragma once
// What the parts of the main window (its layout, refresh cycle, rule editor
// and alert settings, each in a file of its own) share: fixed texts, the
// refresh intervals and small builders of its controls.
#include <QFont>
#include <QLabel>
#include <QRect>
#include <QString>

namespace App {
namespace FormParts {
inline const QString AmountPlaceholder = QStringLiteral("（人民币）");
inline const QString SoundPlaceholder = QStringLiteral("点此选择");
inline const QString ThresholdMessage = QStringLiteral("你的输入有误，请输入纯数字，单位是人民币。 + ");
inline const QString AmountMessage = QStringLiteral("你的输入有误，请输入纯数字，单位是人民币。 ");
inline constexpr int FirstInterval = 500;
inline constexpr int RefreshInterval = 30000;

inline QFont tahoma11()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

template<typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

inline QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *l = named(new QLabel(text, parent), name);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(geometry);
    return l;
}

inline bool lastIsAsciiDigit(const QString &text)
{
    const char16_t c = text.back().unicode();
    return c >= u'0' && c <= u'9';
}
} // namespace FormParts

} // namespace App
