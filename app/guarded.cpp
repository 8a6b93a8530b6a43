#include "app/guarded.h"
#include "app/messagebox.h"
#include "common/errors.h"

#include <exception>

namespace App {
bool runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const Common::AppError &e) {
        MessageBox::error(Common::errorBoxText(e.message()));
    } catch (const std::exception &e) {
        MessageBox::error(Common::errorBoxText(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        MessageBox::error(Common::errorBoxText(QStringLiteral("Unknown error")));
    }
    return false;
}

} // namespace App
