#pragma once
#include "app/warningform.h"
#include "app/bitform.h"
#include "app/messagebox.h"
#include "quotes/quotefetcher.h"
#include "support/statuscheck.h"
#include "support/testclock.h"

#include <QStringList>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace App; // the window's classes, as the tests name them

// A main window and its alert window for a test: message boxes recorded
// instead of shown, the refresh timer stopped until the test starts it,
// downloads pointed at the test's own server, and the time from a test clock
// (the test's own, if it made one before, or one at 16:09:13).
struct TestWindow {
    std::unique_ptr<TestClock> ownClock;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm1> form1;

    explicit TestWindow(const QUrl &quoteUrl = QUrl(QStringLiteral("http://127.0.0.1:9/bitcoin/bitcurrent")))
    {
        MessageBox::setTestMode(true);
        if (!dynamic_cast<TestClock *>(Common::Clock::current()))
            ownClock = std::make_unique<TestClock>();
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>();
        form1->setAlertWindow(form2.get());
        form1->Timer1->stop();
        form1->fetcher()->setUrl(quoteUrl);
    }
    TForm1 *operator->() const { return form1.get(); }
    TForm1 &operator*() const { return *form1; }

    // Shows the main window and waits until it is active, for key events.
    // Returns false when it never became active: key events would go nowhere.
    [[nodiscard]] bool showActive()
    {
        form1->show();
        form1->activateWindow();
        return QTest::qWaitForWindowActive(form1.get());
    }
};

// The texts of the message boxes shown since the last call.
inline QStringList shownTexts()
{
    QStringList texts;
    for (const auto &shown : MessageBox::takeShown())
        texts << shown.text;
    return texts;
}
