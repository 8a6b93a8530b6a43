#include "app/warningform.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {
QFont tahoma(int pixelSize)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

TForm2::TForm2(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("比特币提醒"));
    setFixedSize(415, 298);
    setFont(tahoma(11));
    setAutoFillBackground(true);
    QPalette red = palette();
    red.setColor(QPalette::Window, QColor(255, 0, 0));
    setPalette(red);

    QPalette white = palette();
    white.setColor(QPalette::WindowText, Qt::white);

    Label1 = new QLabel(QStringLiteral("注意"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(tahoma(80));
    Label1->setPalette(white);
    Label1->move(128, 8);
    Label1->adjustSize();

    Label2 = new QLabel(QStringLiteral("已经达到你设置的提醒条件，请及时买进或卖出！"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(tahoma(27));
    Label2->setPalette(white);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(56, 118, 351, qMax(100, Label2->heightForWidth(351)));

    Button1 = new QPushButton(QStringLiteral("关闭"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(tahoma(27));
    QPalette redText = Button1->palette();
    redText.setColor(QPalette::ButtonText, QColor(255, 0, 0));
    Button1->setPalette(redText);
    Button1->setGeometry(136, 224, 145, 57);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);

    Label1->setFocusPolicy(Qt::NoFocus);
    Label2->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(Button1);
}

void TForm2::showAlert()
{
    if (!m_placed) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
}

void TForm2::Button1Click()
{
    close();
}
