#include "app/messagebox.h"
#include "app/apptitle.h"

#include <QMessageBox>
#include <QSet>

namespace App {
namespace MessageBox {
namespace {

bool g_testMode = false;
bool g_showQuestions = false;
QList<Answer> g_answers;
QList<Shown> g_shown;
QSet<QString> g_openErrors;

QMessageBox *makeBox(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    auto *box = new QMessageBox(icon, caption, text);
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

void plain(const QString &text)
{
    if (g_testMode) {
        g_shown.append({Kind::Plain, appTitle(), text});
        return;
    }
    QScopedPointer<QMessageBox> box(makeBox(QMessageBox::NoIcon, appTitle(), text));
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
}

void askOkCancel(const QString &text, const QString &caption, QObject *context, std::function<void(Answer)> answered)
{
    if (g_testMode) {
        g_shown.append({Kind::Question, caption, text});
        if (!g_answers.isEmpty() || !g_showQuestions) {
            answered(g_answers.isEmpty() ? Answer::Ok : g_answers.takeFirst());
            return;
        }
    }
    QMessageBox *box = makeBox(QMessageBox::NoIcon, caption, text);
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, context, [box, answered = std::move(answered)](int) {
        answered(box->clickedButton() == box->button(QMessageBox::Ok) ? Answer::Ok : Answer::Cancel);
    });
    box->show();
}

void error(const QString &text)
{
    if (g_openErrors.contains(text))
        return;
    g_openErrors.insert(text);
    if (g_testMode) {
        g_shown.append({Kind::Error, appTitle(), text});
        return;
    }
    QMessageBox *box = makeBox(QMessageBox::Critical, appTitle(), text);
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QObject::destroyed, [text] { g_openErrors.remove(text); });
    box->show();
}

void setTestMode(bool on)
{
    g_testMode = on;
    g_showQuestions = false;
    g_answers.clear();
    g_shown.clear();
    g_openErrors.clear();
}

bool testMode()
{
    return g_testMode;
}
void setNextAnswer(Answer answer)
{
    g_answers.append(answer);
}
void setShowQuestions(bool on)
{
    g_showQuestions = on;
}

QList<Shown> takeShown()
{
    QList<Shown> shown;
    shown.swap(g_shown);
    return shown;
}

void closeErrorBoxes()
{
    g_openErrors.clear();
}
int openErrorBoxCount()
{
    return g_openErrors.size();
}

} // namespace MessageBox

} // namespace App
