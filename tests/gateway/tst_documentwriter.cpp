// How the quote document writes its figures: at most four decimals, never
// in exponent form, and rates with every digit they need.
#include "gateway/market/documentwriter.h"

#include <QtTest>

using namespace Gateway;

class TestDocumentWriter : public QObject {
    Q_OBJECT
private slots:
    void numbersHaveAtMostFourDecimals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 73000.0 << QByteArray("73000");
        QTest::newRow("rounded") << 598.03698452 << QByteArray("598.037");
        QTest::newRow("tiny") << 0.00001 << QByteArray("0");
        QTest::newRow("large") << 1e16 << QByteArray("10000000000000000");
        QTest::newRow("rounded to four") << 2.71828 << QByteArray("2.7183");
    }

    void numbersHaveAtMostFourDecimals()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(documentNumber(value), text);
    }

    void ratesKeepEveryDigit_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("four decimals") << 7.1932 << QByteArray("7.1932");
        QTest::newRow("inverse rate") << 1 / 7.1932 << QByteArray("0.13902018573096814");
        QTest::newRow("whole") << 7.0 << QByteArray("7");
    }

    void ratesKeepEveryDigit()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(rateNumber(value), text);
        QCOMPARE(text.toDouble(), value);
    }
};

QTEST_GUILESS_MAIN(TestDocumentWriter)
#include "tst_documentwriter.moc"
