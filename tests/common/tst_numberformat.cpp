#include "common/numberformat.h"

#include <QtTest>

// The digit-level pieces every number text is built from.
class TestNumberFormat : public QObject {
    Q_OBJECT
private slots:
    void digits_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("exponent");
        QTest::addColumn<int>("decimals"); // for the fixed form
        QTest::addColumn<QString>("fixed");
        QTest::newRow("whole") << 73000.0 << "730000000000000" << 4 << 4 << "73000";
        QTest::newRow("fraction") << 1234.5 << "123450000000000" << 3 << 4 << "1234.5";
        QTest::newRow("rounds the 16th digit") << 0.123456789012345678 << "123456789012346" << -1 << 4 << "0.1235";
        QTest::newRow("small") << 0.0123456 << "123456000000000" << -2 << 4 << "0.0123";
        QTest::newRow("below the last decimal") << 0.00001 << "100000000000000" << -5 << 4 << "0";
        QTest::newRow("negative below the last decimal") << -0.00001 << "100000000000000" << -5 << 4 << "0";
        QTest::newRow("large") << 1e16 << "100000000000000" << 16 << 4 << "10000000000000000";
        QTest::newRow("rounded to four") << 2.71828 << "271828000000000" << 0 << 4 << "2.7183";
        QTest::newRow("a rate") << 7.1932 << "719320000000000" << 0 << 4 << "7.1932";
        QTest::newRow("tiny") << 2.5e-7 << "250000000000000" << -7 << 10 << "0.00000025";
    }
    void digits()
    {
        QFETCH(double, value);
        QFETCH(QString, digits);
        QFETCH(int, exponent);
        QFETCH(int, decimals);
        QFETCH(QString, fixed);
        const Common::NumberFormat::Digits15 d = Common::NumberFormat::roundTo15(std::fabs(value));
        QCOMPARE(QString::fromLatin1(d.view().data(), 15), digits);
        QCOMPARE(d.exponent, exponent);
        QCOMPARE(QString::fromStdString(Common::NumberFormat::fixedTrimmed(value, decimals)), fixed);
        const std::string_view trimmed = Common::NumberFormat::withoutTrailingZeros(d.view());
        QVERIFY(trimmed.empty() || trimmed.back() != '0');
        QVERIFY(d.view().substr(0, trimmed.size()) == trimmed);
    }
};

QTEST_GUILESS_MAIN(TestNumberFormat)
#include "tst_numberformat.moc"
