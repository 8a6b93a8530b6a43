#include "common/errors.h"
#include "common/integerreading.h"

#include <QtTest>

class TestIntegerReading : public QObject {
    Q_OBJECT
private slots:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << "8000" << 8000;
        QTest::newRow("leading blanks") << "   42" << 42;
        QTest::newRow("plus") << "+7" << 7;
        QTest::newRow("minus") << "-900" << -900;
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("dollar hex") << "$1F" << 31;
        QTest::newRow("x hex") << "x10" << 16;
        QTest::newRow("X hex") << "Xff" << 255;
        QTest::newRow("0x hex") << "0x7FFFFFFF" << 2147483647;
        QTest::newRow("0X hex") << "0Xa" << 10;
        QTest::newRow("negative hex") << "-$10" << -16;
        QTest::newRow("blanks then sign") << "  -5" << -5;
        QTest::newRow("max") << "2147483647" << 2147483647;
        QTest::newRow("min") << "-2147483648" << int(-2147483648LL);
    }
    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(Common::readInteger(text), value);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blank only") << "  ";
        QTest::newRow("trailing blank") << "12 ";
        QTest::newRow("decimal point") << "1.5";
        QTest::newRow("letter") << "12a";
        QTest::newRow("sign only") << "-";
        QTest::newRow("prefix only") << "$";
        QTest::newRow("0x only") << "0x";
        QTest::newRow("hex digit without prefix") << "ff";
        QTest::newRow("over max") << "2147483648";
        QTest::newRow("under min") << "-2147483649";
        QTest::newRow("hex over max") << "$80000000";
        QTest::newRow("full-width digit") << QString::fromUtf16(u"１２");
        QTest::newRow("placeholder") << QString::fromUtf16(u"点此输入");
        QTest::newRow("two signs") << "--1";
        QTest::newRow("blank after sign") << "- 1";
    }
    void refused()
    {
        QFETCH(QString, text);
        int value = 0;
        QVERIFY(!Common::tryReadInteger(text, &value));
        try {
            Common::readInteger(text);
            QFAIL("no error");
        } catch (const Common::AppError &e) {
            QCOMPARE(e.message(), QStringLiteral("''%1'' is not a valid integer value").arg(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestIntegerReading)
#include "tst_integerreading.moc"
