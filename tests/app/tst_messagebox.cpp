#include "app/guarded.h"
#include "common/errors.h"
#include "app/messagebox.h"

#include <QtTest>

using namespace App;

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void init() { MessageBox::setTestMode(true); }

    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter gets a full stop") << "''abc'' is not a valid integer value"
                                                 << "''abc'' is not a valid integer value.";
        QTest::newRow("full stop stays single") << "done."
                                                << "done.";
        QTest::newRow("comma is below the point") << "a,"
                                                  << "a,";
        QTest::newRow("slash is above the point") << "a/"
                                                  << "a/.";
        QTest::newRow("digit is above") << "code 5"
                                        << "code 5.";
        QTest::newRow("Chinese full stop is above") << QString::fromUtf16(u"出错。") << QString::fromUtf16(u"出错。.");
        QTest::newRow("apostrophe is below the point") << "''"
                                                       << "''";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Common::errorBoxText(message), shown);
    }

    void guardShowsTheErrorAndStopsTheHandler()
    {
        bool after = false;
        QVERIFY(!runGuarded([&] {
            throw Common::AppError(QStringLiteral("boom"));
            after = true;
        }));
        QVERIFY(!after);
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
        QCOMPARE(shown[0].caption, QString::fromUtf16(u"Tikvora软件"));
        QCOMPARE(shown[0].text, QStringLiteral("boom."));
        QVERIFY(runGuarded([] {}));
    }

    void sameErrorDoesNotPileUpWhileOpen()
    {
        for (int i = 0; i < 5; ++i)
            runGuarded([] { throw Common::AppError(QStringLiteral("same")); });
        runGuarded([] { throw Common::AppError(QStringLiteral("other")); });
        QCOMPARE(MessageBox::takeShown().size(), 2);
        QCOMPARE(MessageBox::openErrorBoxCount(), 2);
        MessageBox::closeErrorBoxes();
        runGuarded([] { throw Common::AppError(QStringLiteral("same")); });
        QCOMPARE(MessageBox::takeShown().size(), 1);
    }

    void questionsTakeAnswersInOrder()
    {
        QList<MessageBox::Answer> answers;
        QObject context;
        auto record = [&](MessageBox::Answer a) { answers << a; };
        MessageBox::setNextAnswer(MessageBox::Answer::Cancel);
        MessageBox::askOkCancel("q", "c", &context, record);
        MessageBox::askOkCancel("q", "c", &context, record);
        QCOMPARE(answers, QList<MessageBox::Answer>({MessageBox::Answer::Cancel, MessageBox::Answer::Ok}));
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
