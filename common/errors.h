#pragma once
#include <QString>
#include <stdexcept>

namespace Common {

// An error that ends the handler that is running and is shown in the error box.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The text the error box shows for a message: a full stop is added when the
// message's last character has a code above that of ".".
QString errorBoxText(const QString &message);

} // namespace Common
