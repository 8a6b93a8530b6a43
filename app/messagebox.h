#pragma once
#include <QList>
#include <QString>
#include <functional>

class QObject;

namespace App {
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

// The OK/Cancel question with no owner window, no icon and no modality: the
// program goes on while it is open (refreshes, clicks in the main window),
// and `answered` runs once it is closed: Ok for its OK button, Cancel for
// anything else. Nothing runs when `context` is gone by then.
void askOkCancel(const QString &text, const QString &caption, QObject *context, std::function<void(Answer)> answered);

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
// next answer set in advance (OK when none was set) at once, and error boxes
// count as open until closeErrorBoxes(). With setShowQuestions(true) a
// question without an answer set in advance is also shown as the program
// shows it (it blocks nothing), for the test to answer with its buttons.
void setTestMode(bool on);
bool testMode();
void setNextAnswer(Answer answer);
void setShowQuestions(bool on);
QList<Shown> takeShown();
void closeErrorBoxes();
int openErrorBoxCount();

} // namespace MessageBox

} // namespace App
