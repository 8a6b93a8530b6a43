#pragma once
#include <QString>

class QWidget;

namespace App {
// The sound chooser's settings; it starts each time from the file and type
// confirmed last.
struct SoundChooser {
    QString title;
    QString filter;
    QString fileName;
    QString selectedFilter;
};

// Asks for a sound file with the toolkit's file dialog. Any name is accepted,
// whether or not such a file exists (the alert reports a missing file when it
// opens it). Returns the confirmed name and keeps its type in `chooser`, or
// returns nothing when the user cancelled. The dialog keeps no history on disk.
QString chooseSoundFile(QWidget *parent, SoundChooser &chooser);

} // namespace App
