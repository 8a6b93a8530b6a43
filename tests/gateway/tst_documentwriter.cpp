// How the quote document writes its figures: at most four decimals, never
// in exponent form, and rates with every digit they need.
#include "common/quotecolumns.h"
#include "gateway/market/documentwriter.h"
#include "quotes/quoterows.h"

#include <QtTest>
#include <charconv>
#include <cmath>
#include <random>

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

    // The figures the rules and the history take (documentFigure) and the
    // yuan the page shows (yuanShown) are worked out without writing text;
    // they must be what the window reads off the document's text, on each
    // side of every rounding boundary: the fourth decimal's halves, and the
    // yuan's halves at the rates the service is given.
    void figuresAndYuanAreTheWindowsAtEveryBoundary()
    {
        const double rates[] = {7.1932, 6.721319252979486, 7.0, 1 / 7.1932, 7.30001};
        std::vector<double> values;
        auto around = [&](double v) {
            double below = v, above = v;
            values.push_back(v);
            for (int i = 0; i < 4; ++i) {
                below = std::nextafter(below, -INFINITY);
                above = std::nextafter(above, INFINITY);
                values.push_back(below);
                values.push_back(above);
            }
        };
        std::mt19937_64 draw(20270104);
        for (int i = 0; i < 3000; ++i) {
            // Halves of the fourth decimal, from cents to beyond a million dollars.
            const double tenThousandths = double(draw() % 20000000000ull);
            around((tenThousandths + 0.5) / 10000);
            around(-(tenThousandths + 0.5) / 10000);
            // Figures whose yuan is a half at one of the rates.
            const double rate = rates[draw() % std::size(rates)];
            around((double(draw() % 2000000000ull) + 0.5) / rate);
            // And prices as sent, with up to eight decimals.
            around(double(draw() % 10000000000000ull) / 1e8);
        }
        for (double whole : {0.0, 1.0, 73000.0, 4.5e11})
            around(whole);

        Quotes::QuoteReader reader;
        int compared = 0;
        for (const double value : values) {
            const QByteArray text = documentNumber(value);
            double figure = 0;
            std::from_chars(text.constData(), text.constData() + text.size(), figure);
            QVERIFY2(
                documentFigure(value) == figure && !std::signbit(documentFigure(value)) == !std::signbit(figure),
                qPrintable(QStringLiteral("%1 is written %2").arg(value, 0, 'g', 17).arg(QString::fromLatin1(text))));
            const double rate = rates[size_t(compared++) % std::size(rates)];
            // What the window shows, read off a document with that market.
            const QByteArray document = quoteDocument(
                {documentMarket(QStringLiteral("Kraken"), true, rateNumber(rate), text, text, text, text)});
            const Quotes::QuoteSnapshot *read = reader.read(document);
            const std::optional<qint64> yuan = yuanShown(value, rate);
            const QString shown = read ? read->cell(0, Common::QuoteColumn::PriceYuan) : QString();
            QVERIFY2(yuan ? shown == QString::number(*yuan) : !read,
                     qPrintable(QStringLiteral("%1 at %2: the window shows %3, the service %4")
                                    .arg(value, 0, 'g', 17)
                                    .arg(rate, 0, 'g', 17)
                                    .arg(shown)
                                    .arg(yuan ? QString::number(*yuan) : QStringLiteral("none"))));
        }
    }
};

QTEST_GUILESS_MAIN(TestDocumentWriter)
#include "tst_documentwriter.moc"
