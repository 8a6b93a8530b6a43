#pragma once
#include <QList>
#include <QString>

class QWidget;

// The program's message boxes, behind one seam so that tests can answer them
// in advance and never block on a real modal dialog. Every text is shown as
// plain text: message texts may carry market names from the network.
namespace MessageBox {

enum class Answer {
    Ok,
    Cancel
};
enum class Kind {
    Plain,
    Question,
    Error
};

// The plain box: one OK button, the application title as caption, no icon.
// Returns when the user closed it.
void plain(const QString &text);

// The OK/Cancel question with no owner window and no icon.
Answer okCancel(const QString &text, const QString &caption);

// The error box: application title, error icon, OK. It does not block the
// caller, and while a box with the same text is still open no second one
// opens, so repeated failures of an unattended program do not pile up.
void error(const QString &text);

// --- test seam ---
struct Shown {
    Kind kind;
    QString caption;
    QString text;
};

// In test mode no box is shown: each one is recorded, questions take the
// next answer set in advance (OK when none was set), and error boxes count
// as open until closeErrorBoxes().
void setTestMode(bool on);
bool testMode();
void setNextAnswer(Answer answer);
QList<Shown> takeShown();
void closeErrorBoxes();
int openErrorBoxCount();

} // namespace MessageBox
