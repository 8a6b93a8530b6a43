#include "app/soundchooser.h"

#include <QFileDialog>
#include <QSettings>

namespace App {
namespace {
// The toolkit's file dialog stores its history in a settings file of its own;
// the program writes no files, so that store is pointed nowhere before the
// first dialog is made.
void keepNoToolkitSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // A folder inside a device file can never be made: the file dialog's
    // settings then read as empty and their writing fails quietly.
    const QString nowhere = QStringLiteral("/dev/null/tikvora-keeps-no-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}
} // namespace

QString chooseSoundFile(QWidget *parent, SoundChooser &chooser)
{
    keepNoToolkitSettings();
    QFileDialog dialog(parent, chooser.title, QString(), chooser.filter);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectNameFilter(chooser.selectedFilter);
    if (!chooser.fileName.isEmpty())
        dialog.selectFile(chooser.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    chooser.selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

} // namespace App
