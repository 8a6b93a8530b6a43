#pragma once
#include <QLocale>

class QCoreApplication;

namespace App {
// Loads the toolkit's own translations (standard buttons, the file dialog,
// edit menus) for `locale`, so that they speak the user's language. Returns
// whether a translation was found; English and the C locale need none.
bool installToolkitTranslations(QCoreApplication &app, const QLocale &locale);

} // namespace App
