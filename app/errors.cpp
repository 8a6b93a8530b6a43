#include "app/errors.h"
#include "app/messagebox.h"

#include <exception>

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

bool runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const AppError &e) {
        MessageBox::error(errorBoxText(e.message()));
    } catch (const std::exception &e) {
        MessageBox::error(errorBoxText(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        MessageBox::error(errorBoxText(QStringLiteral("Unknown error")));
    }
    return false;
}
