/*
 * Checks how a JSON quote document becomes market rows, a rate line and a tray hint, and the
 * arithmetic and text rules those rest on. Small builders put raw JSON values together into a
 * document, which then goes either through the tree alone or through the whole reader to a
 * snapshot whose cells are compared as text. The same inputs are also fed to a comparison of the
 * program's several readers, so that a quick path cannot drift from the tree. Prices get the
 * closest look, since they are rounded from a product wider than a double.
 */
#include "quotes/jsontree.h"
#include "quotes/quoterows.h"
#include "common/convertedprice.h"
#include "quotes/memberorder.h"
#include "quotes/numbertext.h"
#include "support/memberorder.h"
#include "support/quotereading.h"

#include <QtTest>
#include <cmath>
#include <random>

using namespace Quotes;

namespace {
// Gives the names in the order the tree hands them out, which is the order under test. A document
// that does not parse gives the one name "<refused>", so a failed parse shows up as a plain
// mismatch in the comparison.
QStringList memberNames(const QByteArray &json, const char *path = "btc")
{
    Quotes::JsonTree tree;
    if (!tree.parse(json))
        return {QStringLiteral("<refused>")};
    const Quotes::JsonTree::Value object = tree.root().member(path);
    QStringList names;
    for (int i = 0; i < object.memberCount(); ++i)
        names << object.memberName(i);
    return names;
}

// Wraps the value as member "v" of an object, so that a bare number, text or word can be read
// through the same member lookup as a real figure.
QString textOf(const QByteArray &valueJson)
{
    Quotes::JsonTree tree;
    if (!tree.parse("{\"v\":" + valueJson + "}"))
        return QStringLiteral("<refused>");
    return tree.root().member("v").text();
}

// JSON written with single quotes for readability.
QByteArray j(const char *text)
{
    // Each single quote is replaced, so the text given here cannot hold an apostrophe of its own.
    // Backslashes pass through unchanged.
    return QByteArray(text).replace('\'', '"');
}

// A refused document gives -12345, which no row of numberReading expects. Zero would not do, since
// it is the proper reading of many values there, such as null or "abc".
double numberOf(const QByteArray &valueJson)
{
    Quotes::JsonTree tree;
    if (!tree.parse("{\"v\":" + valueJson + "}"))
        return -12345;
    return tree.root().member("v").number();
}

// Everything but the name is raw JSON: a caller passes "\"us\"" for a text and "5" for a number,
// and can so put a value of any kind in any place. The name gets its quotes here but no escaping.
QByteArray market(const QByteArray &name, const QByteArray &type, const QByteArray &rate, const QByteArray &last,
                  const QByteArray &high = "1", const QByteArray &low = "1", const QByteArray &vol = "1")
{
    return "\"" + name + "\":{\"type\":" + type + ",\"usdcny\":" + rate + ",\"now\":{\"last\":" + last
        + ",\"high\":" + high + ",\"low\":" + low + ",\"vol\":" + vol + "}}";
}

// Columns 0 to 6 are the name, the currency label, the yuan price, the dollar price, then high,
// low and vol. Which of the two prices is the one sent and which is converted depends on the
// market's type.
QStringList cells(const Quotes::QuoteSnapshot &snapshot, size_t market)
{
    QStringList texts;
    for (int c = 0; c <= 6; ++c)
        texts << snapshot.cell(market, c);
    return texts;
}

QByteArray document(const QList<QByteArray> &markets)
{
    return "{\"btc\":{" + markets.join(',') + "}}";
}
} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once for each row and gets its values by
// QFETCH.
class TestQuoteDocument : public QObject {
    Q_OBJECT
private slots:
    void hashAndMemberOrder()
    {
        // A fixed value pins the hash itself. The comparisons below would still hold if both forms
        // changed together, yet the order of the rows would then move.
        QCOMPARE(Quotes::memberNameHash(QStringView(u"abc")), 0xED3E14A9u);
        // The UTF-8 form hashes the UTF-16 code units the name shows as.
        for (const QString &name :
             {QString(), QStringLiteral("abc"), QStringLiteral("Kraken"), QStringLiteral("Market12345"),
              QString::fromUtf16(u"币安 Binance"), QString::fromUtf16(u"abcd😀"), QString::fromUtf16(u"été")}) {
            // Hashing the bytes as they stand would not do: U+1F600 is four bytes in UTF-8 but two
            // UTF-16 units, a surrogate pair, and the hash must take in those two.
            const QByteArray utf8 = name.toUtf8();
            QCOMPARE(Quotes::memberNameHash(std::string_view(utf8.constData(), size_t(utf8.size()))),
                     Quotes::memberNameHash(name));
        }
        // The order comes from the hashes, so it is neither that of the alphabet nor that of the
        // document.
        QCOMPARE(memberNames(j("{'btc':{'a':1,'b':2,'c':3}}")), QStringList({"c", "b", "a"}));
        QCOMPARE(memberNames(j("{'btc':{'zz':1,'a':2,'mm':3,'b9':4}}")), QStringList({"a", "zz", "mm", "b9"}));
        // The order does not depend on where members stand in the text.
        QCOMPARE(memberNames(j("{'btc':{'c':1,'a':2,'b':3}}")), QStringList({"c", "b", "a"}));
    }

    void equalHashesFollowCodeUnits()
    {
        // Built to collide: h(xy) = h(x) × 129 + y + K, so "a" then U+00C2 hashes as "b" then "A".
        const QString first = QString::fromUtf16(u"aÂ");
        // "b" is one more than "a", which the multiplication turns into 129 more. U+00C2 is 194
        // and "A" is 65, which is 129 less, so the two sums meet.
        const QString second = QStringLiteral("bA");
        QCOMPARE(Quotes::memberNameHash(first), Quotes::memberNameHash(second));
        QCOMPARE(ruleHash(first), Quotes::memberNameHash(first));
        // With equal hashes the first differing code unit decides, and "a" is below "b". The
        // document below writes "bA" first, so keeping the order of the text would not pass.
        QVERIFY(memberOrderLess(first, second));
        QCOMPARE(memberNames(QString::fromUtf16(u"{\"btc\":{\"bA\":1,\"aÂ\":2}}").toUtf8()),
                 QStringList({first, second}));
    }

    // The later value takes the whole place of the earlier one, with no merging, and the name is
    // still counted once: X and Y make two members, and X holds 3.
    void laterDuplicateReplacesEarlier()
    {
        Quotes::JsonTree tree;
        QVERIFY(tree.parse(j("{'btc':{'X':{'v':1},'Y':2,'X':{'v':3}}}")));
        const Quotes::JsonTree::Value btc = tree.root().member("btc");
        QCOMPARE(btc.memberCount(), 2);
        QCOMPARE(btc.member("X").member("v").text(), QStringLiteral("3"));
    }

    void membersByExactName()
    {
        Quotes::JsonTree tree;
        QVERIFY(tree.parse(j(" {'now':{'last':'12','Last':5}} trailing text, ignored")));
        const Quotes::JsonTree::Value now = tree.root().member("now");
        QCOMPARE(now.member("last").text(), QStringLiteral("12"));
        QCOMPARE(now.member("Last").text(), QStringLiteral("5"));
        // A lookup that finds nothing gives an invalid value, and so does one on a text, which has
        // no members. Lookups can therefore be chained and checked once at the end.
        QVERIFY(!now.member("LAST").isValid());
        QVERIFY(!now.member("last").member("x").isValid());
    }

    // The rules for showing a number: an integer keeps all its digits, while a number with a
    // fraction or an exponent is held to 15 significant digits and loses its trailing zeros. The
    // point stays even when no decimal is left, as in "3512.", but any zero is a bare "0" without
    // sign.
    void textReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("string as is") << QByteArray(j("'3512.50'")) << "3512.50";
        QTest::newRow("string escapes") << QByteArray(QByteArray("\"a\\\"b\\u4e2d\\n\""))
                                        << QString::fromUtf16(u"a\"b中\n");
        // A surrogate without its partner becomes U+FFFD, one for each, and the text around it is
        // kept. This row and the two after it take a high alone, a low alone, and a high followed
        // by an ordinary escape.
        QTest::newRow("lone high surrogate") << QByteArray("\"\\ud800\"") << QString(QChar(0xFFFD));
        QTest::newRow("lone low surrogate") << QByteArray("\"a\\uDC00b\"") << QString::fromUtf16(u"a\uFFFDb");
        QTest::newRow("high then no low") << QByteArray("\"\\ud800\\u0041\"") << QString::fromUtf16(u"\uFFFDA");
        // The first high has no low after it and becomes U+FFFD. The second must not be swallowed
        // with it, for it pairs with the low that follows to make U+1F600.
        QTest::newRow("two highs") << QByteArray("\"\\ud800\\ud83d\\ude00\"")
                                   << QString::fromUtf16(u"\uFFFD\U0001F600");
        QTest::newRow("surrogate pair") << QByteArray("\"\\ud83d\\ude00\"") << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("escaped backslash before u") << QByteArray("\"\\\\ud800\"") << QStringLiteral("\\ud800");
        QTest::newRow("integer") << QByteArray("3512") << "3512";
        QTest::newRow("negative integer") << QByteArray("-42") << "-42";
        QTest::newRow("minus zero") << QByteArray("-0") << "0";
        // These 24 digits fit neither a 64-bit integer nor a double, so an integer has to be
        // carried over as digits.
        QTest::newRow("big integer") << QByteArray("123456789012345678901234") << "123456789012345678901234";
        QTest::newRow("two decimals") << QByteArray("3512.50") << "3512.5";
        QTest::newRow("point kept") << QByteArray("3512.0") << "3512.";
        QTest::newRow("negative fraction") << QByteArray("-0.25") << "-0.25";
        QTest::newRow("four decimals") << QByteArray("0.0001") << "0.0001";
        QTest::newRow("zero with decimals") << QByteArray("0.00") << "0";
        QTest::newRow("negative zero with decimals") << QByteArray("-0.0") << "0";
        QTest::newRow("eight decimals") << QByteArray("12345.67891234") << "12345.67891234";
        QTest::newRow("15 digits, a tenth") << QByteArray("-0.123456789012345") << "-0.123456789012345";
        QTest::newRow("15 digits across the point") << QByteArray("1234567890.12345") << "1234567890.12345";
        // Ten digits stand before the point, which leaves five of the fifteen for the decimals:
        // .123456 is rounded to .12346.
        QTest::newRow("16 digits across the point") << QByteArray("1234567890.123456") << "1234567890.12346";
        QTest::newRow("eight decimals, trailing 0") << QByteArray("1.23456780") << "1.2345678";
        QTest::newRow("below a tenth, few decimals") << QByteArray("0.05") << "0.05";
        QTest::newRow("exponent") << QByteArray("1.5e3") << "1500.";
        // Below a tenth the form depends on the decimals as well: 0.05 and 0.0001 stay as they
        // are, while this one, with seven decimals, goes to an exponent of a sign and three
        // digits.
        QTest::newRow("small") << QByteArray("0.0123456") << "1.23456e-002";
        // All fifteen digits are used up before the point, so the half is rounded away and no
        // point is left at the end. One digit more, as in 1e15, and the exponent form takes over.
        QTest::newRow("15 digits before the point") << QByteArray("123456789012345.5e0") << "123456789012346";
        QTest::newRow("rounded to 15 digits") << QByteArray("0.123456789012345678") << "0.123456789012346";
        QTest::newRow("large") << QByteArray("1e15") << "1.e+015";
        QTest::newRow("negative exponent form") << QByteArray("-2.5E-7") << "-2.5e-007";
        QTest::newRow("five zero decimals") << QByteArray("0.00000") << "0";
        QTest::newRow("true") << QByteArray("true") << "true";
        QTest::newRow("false") << QByteArray("false") << "false";
        QTest::newRow("null") << QByteArray("null") << "null";
        // Blanks between the parts are dropped and texts keep their quotes, while a number inside
        // follows the same rule as one alone: 2.50 becomes 2.5.
        QTest::newRow("object") << QByteArray(j("{ 'b' : [1, 2.50, 'x'], 'a' : null }"))
                                << QString(j("{'b':[1,2.5,'x'],'a':null}"));
        QTest::newRow("empty array") << QByteArray("[ ]") << "[]";
    }
    void textReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QCOMPARE(textOf(json), text);
        // The value stands as high, low and vol, the figures shown without conversion, so the
        // readers are compared on it in all three places. An empty answer means that they agree.
        const QByteArray asFigures = document({market("M", "\"us\"", "6.5", "100", json, json, json)});
        QVERIFY2(readersDisagreement(asFigures).isEmpty(), qPrintable(readersDisagreement(asFigures)));
        // The quick path that copies a number's text must agree.
        const bool isNumber = json.front() == '-' || (json.front() >= '0' && json.front() <= '9');
        // The check goes one way. When the quick path claims a number may be copied, its text must
        // equal the expected one: "3512" may be, "3512.50" may not, since it shows as "3512.5". A
        // number it declines is not looked at here.
        if (isNumber && Quotes::numberShownAsSent(std::string_view(json.constData(), size_t(json.size()))))
            QCOMPARE(QString::fromLatin1(json), text);
    }

    void numberReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("number");
        QTest::newRow("number") << QByteArray("6.1932") << 6.1932;
        QTest::newRow("text number") << QByteArray(j("'6.1932'")) << 6.1932;
        QTest::newRow("text with blanks before") << QByteArray(j("'  -12'")) << -12.0;
        QTest::newRow("text exponent") << QByteArray(j("'1e3'")) << 1000.0;
        // A text counts as a number only if it can be read to its end. "6,1932" therefore gives 0
        // and not 6, and a blank after the figure spoils it too, though blanks before it are
        // allowed.
        QTest::newRow("text comma") << QByteArray(j("'6,1932'")) << 0.0;
        QTest::newRow("text blank after") << QByteArray(j("'6.1932 '")) << 0.0;
        QTest::newRow("empty text") << QByteArray(j("''")) << 0.0;
        QTest::newRow("text point only") << QByteArray(j("'.'")) << 0.0;
        QTest::newRow("text word") << QByteArray(j("'abc'")) << 0.0;
        QTest::newRow("true") << QByteArray("true") << 1.0;
        QTest::newRow("false") << QByteArray("false") << 0.0;
        QTest::newRow("null") << QByteArray("null") << 0.0;
        QTest::newRow("object") << QByteArray(j("{'a':1}")) << 0.0;
    }
    void numberReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, number);
        QCOMPARE(numberOf(json), number);
        // The value serves as both the rate and the last price, the two figures that are read as
        // numbers for the conversion.
        const QByteArray asRate = document({market("M", "\"us\"", json, json)});
        QVERIFY2(readersDisagreement(asRate).isEmpty(), qPrintable(readersDisagreement(asRate)));
    }

    // The fuzzer's seeds, read every way the program reads a document: the
    // parser's events, a reused reader, the tree. No libFuzzer needed.
    void readersAgreeOnTheFuzzCorpus()
    {
        // QFINDTESTDATA gives an empty string when it finds nothing. That and an empty folder must
        // both fail here, or the loop would have no seeds and the test would pass without reading
        // anything.
        const QString corpus = QFINDTESTDATA("fuzz/corpus");
        QVERIFY2(!corpus.isEmpty(), "missing tests/fuzz/corpus");
        const QFileInfoList seeds = QDir(corpus).entryInfoList(QDir::Files);
        QVERIFY(!seeds.isEmpty());
        for (const QFileInfo &seed : seeds) {
            QFile file(seed.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // Each seed is read with either decimal point, since the text of a rate depends on it.
            for (QChar point : {QLatin1Char('.'), QLatin1Char(',')}) {
                const QString disagreement = readersDisagreement(bytes, point);
                QVERIFY2(disagreement.isEmpty(), qPrintable(seed.fileName() + ": " + disagreement));
            }
        }
    }

    // The expected price is the exact product rounded to a 64-bit significand, then to a whole
    // number with halves going to the even one: 0.5 x 5 = 2.5 gives 2, and 1.5 x 5 = 7.5 gives 8.
    void convertedPriceRoundsExtendedProductHalfToEven_data()
    {
        QTest::addColumn<double>("last");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("price");
        QTest::newRow("2.5 to even") << 0.5 << 5.0 << "2";
        QTest::newRow("7.5 to even") << 1.5 << 5.0 << "8";
        QTest::newRow("text 3512 x 0.5") << 3512.0 << 0.5 << "1756";
        QTest::newRow("negative") << -1.5 << 5.0 << "-8";
        // A double product would round these the other way.
        QTest::newRow("0.1 x 5 is above one half") << 0.1 << 5.0 << "1";
        // The double nearest 0.3 is a little below it, so the product is about 1.49999999999999994
        // and rounds to 1. A double cannot hold that, makes it 1.5, and would give 2.
        QTest::newRow("0.3 x 5 is below one and a half") << 0.3 << 5.0 << "1";
        QTest::newRow("7.45 x 10 is above 74.5") << 7.45 << 10.0 << "75";
        QTest::newRow("2.675 x 100 is below 267.5") << 2.675 << 100.0 << "267";
        QTest::newRow("beyond 32 bits") << 70000.0 << 70000.0 << "4900000000";
        // (2^32 - 1) x (2^32 - 1) / 2 is 2^63 - 2^32 + 0.5, exact in 64 bits.
        QTest::newRow("a half near 2^63 to even") << 4294967295.0 << 2147483647.5 << "9223372032559808512";
        // -(2^63 - 0.5) rounds to even: -2^63, the least 64-bit integer.
        QTest::newRow("least 64-bit integer") << -4294967295.0 << 2147483648.5 << "-9223372036854775808";
        QTest::newRow("a dollar price and a rate") << 64919.77 << 6.721319252979486 << "436346";
        // The exact product is 6795798.5 + 1e-13: it rounds to 6795798.5 in 64
        // bits first, and that half goes to even.
        QTest::newRow("rounded twice") << 514221067.0 << 0.013215713894506776 << "6795798";
        QTest::newRow("rounded twice, negative") << -514221067.0 << 0.013215713894506776 << "-6795798";
        // This is the greatest double below one half. Adding 0.5 and cutting off the decimals
        // would give 1, because that sum is rounded up to 1.0.
        QTest::newRow("just below one half") << 0.49999999999999994 << 1.0 << "0";
        QTest::newRow("a power of two, and the error below it") << 0.1 << 10.0 << "1";
    }
    void convertedPriceRoundsExtendedProductHalfToEven()
    {
        QFETCH(double, last);
        QFETCH(double, rate);
        QFETCH(QString, price);
        const std::optional<qint64> converted = Common::convertedPrice(last, rate);
        QVERIFY(converted);
        QCOMPARE(QString::number(*converted), price);
    }

    // A product with no 64-bit result gives no value at all, not a clamped one.
    void convertedPriceOutOfRange()
    {
        QVERIFY(!Common::convertedPrice(1e300, 10));
        // The factor is 2^62, so the product is one more than the greatest 64-bit integer.
        QVERIFY(!Common::convertedPrice(4611686018427387904.0, 2)); // 2^63
        QVERIFY(!Common::convertedPrice(4294967295.0, 2147483648.5)); // 2^63 - 0.5 rounds up to 2^63
        QVERIFY(!Common::convertedPrice(std::numeric_limits<double>::quiet_NaN(), 1));
        // Infinity times zero is not a number, so looking only for infinite products would miss
        // it.
        QVERIFY(!Common::convertedPrice(std::numeric_limits<double>::infinity(), 0));
        // The product is -(2^63 + 2^31). The range is not even on its two sides: -2^63 itself is
        // still a price, as a row above shows, but 2^63 is not.
        QVERIFY(!Common::convertedPrice(-4294967297.0, 2147483648.0)); // below -2^63
    }

    // Where a long double has a 64-bit significand, the product rounded by
    // the hardware must give the same price as the portable rounding: on
    // chosen cases (halves, negatives, the edges of 64 bits, powers of two)
    // and on a few hundred thousand drawn ones.
    void convertedPriceAgreesWithExtendedPrecision()
    {
#if defined(__x86_64__) || defined(__i386__)
        // The comparison means something only if the hardware really rounds the product to 64
        // bits. Where long double is no wider than double, the build stops here.
        static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision");
        auto extended = [](double last, double rate) -> std::optional<qint64> {
            const long double product = static_cast<long double>(last) * static_cast<long double>(rate);
            // Written as a negation so that a product that is not a number, for which each
            // comparison is false, is refused too. The upper bound, 2^63 - 0.5, is left out
            // because as a half it would round to 2^63. The lower one is kept, and the next value
            // below it at this precision is a whole unit away.
            if (!(product >= -9223372036854775808.0L && product < 9223372036854775807.5L))
                return std::nullopt;
            // llrintl follows the current rounding mode, which by default is to the nearest, with
            // halves to even. The multiplication above depends on the same mode.
            return static_cast<qint64>(std::llrintl(product)); // halves to even
        };
        QString firstDifference;
        // Only the first difference is kept, and once there is one the rest are skipped. Both
        // factors are written with 17 digits, enough to get back the very same doubles and repeat
        // the case.
        auto compare = [&](double last, double rate) {
            if (firstDifference.isEmpty() && Common::convertedPrice(last, rate) != extended(last, rate))
                firstDifference = QStringLiteral("%1 x %2").arg(last, 0, 'g', 17).arg(rate, 0, 'g', 17);
        };
        const double chosen[][2] = {{64919.77, 6.721319252979486},
                                    {514221067.0, 0.013215713894506776},
                                    {666534139.0, 0.013997201274637187},
                                    {0.5, 5.0},
                                    {1.5, 5.0},
                                    {-2.5, 1.0},
                                    {4294967295.0, 2147483647.5},
                                    {-4294967295.0, 2147483648.5},
                                    {4294967295.0, 2147483648.5},
                                    {3037000499.97605, 3037000499.97605},
                                    {0.25, 1.0},
                                    {0.5, 1.0},
                                    {1.0, 0.49999999999999994},
                                    {8.0, std::nextafter(1.0, 0.0)},
                                    { std::nextafter(16.0, 0.0),
                                      1.0 }};
        for (const auto &c : chosen) {
            compare(c[0], c[1]);
            // The negated case is not a mere mirror: 4294967295 x 2147483648.5 is 2^63 - 0.5 and
            // gives no price, while its negative rounds to -2^63 and does.
            compare(-c[0], c[1]);
        }
        // The seed is fixed, so a case that fails comes up again on the next run.
        std::mt19937_64 draw(20261215);
        // Gives a significand from 1 to 2 for ldexp to scale. With exponents from -10 to 69 and
        // from -20 to 59, the products run from 2^-30 up to nearly 2^130, so prices of zero and
        // refusals both occur.
        std::uniform_real_distribution<double> unit(1.0, 2.0);
        for (int i = 0; i < 100000; ++i) {
            // Any magnitudes, from far below one to beyond 2^63.
            compare(std::ldexp(unit(draw), int(draw() % 80) - 10), std::ldexp(unit(draw), int(draw() % 80) - 20));
            // Whole numbers times fractions: products near halves.
            const double odd = double((draw() >> 34) | 1);
            // A whole number and a half is divided by the odd factor, so that multiplying the two
            // comes back to about that half: with 3 and 4.5 the second factor is 1.5. The lowest
            // bit set above keeps the divisor from being zero.
            const double nearHalf = (double(draw() >> 40) + 0.5) / odd;
            compare(odd, nearHalf);
            compare(-odd, nearHalf);
            // A few units in the last place off a half: where the rounding of the double product alone may not do.
            double off = nearHalf, on = nearHalf;
            for (int step = 1; step <= 3; ++step) {
                off = std::nextafter(off, 0.0);
                on = std::nextafter(on, 2.0);
                compare(odd, off);
                compare(odd, on);
                // Scaling by a power of two is exact, so these products lie near a half divided by
                // 2, 4 or 8.
                compare(-std::ldexp(odd, -step), on);
            }
            // Just below and at powers of two.
            const double power = std::ldexp(1.0, int(draw() % 66) - 2);
            // The power runs from 2^-2 to 2^63. The second factor is 1 - 2^-53 or a few such steps
            // lower, so the product falls just short of the power. On the next line the two
            // factors bring it just above.
            compare(power, std::nextafter(1.0, 0.0) - std::ldexp(double(draw() % 1024), -60));
            compare(std::nextafter(power, 0.0), std::nextafter(1.0, 2.0));
        }
        QVERIFY2(firstDifference.isEmpty(), qPrintable(firstDifference));
#else
        // Without the wider type there is nothing to compare with, and the test is reported as
        // skipped instead of passed.
        QSKIP("no 64-bit extended precision on this processor");
#endif
    }

    // The rate has its own form, unlike the figures in the rows: a whole rate has no point, the
    // exponent is a capital E without plus sign or padding, and the decimal point is the caller's.
    // Both forms stop at 15 digits.
    void rateText_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QChar>("point");
        QTest::addColumn<QString>("text");
        QTest::newRow("6.1932") << 6.1932 << QChar('.') << "6.1932";
        QTest::newRow("6") << 6.0 << QChar('.') << "6";
        QTest::newRow("locale comma") << 6.1932 << QChar(',') << "6,1932";
        QTest::newRow("15 digits") << 6.123456789012345678 << QChar('.') << "6.12345678901235";
        QTest::newRow("smallest fixed") << 0.00001 << QChar('.') << "0.00001";
        QTest::newRow("below fixed") << 0.000001 << QChar('.') << "1E-6";
        QTest::newRow("large") << 1e15 << QChar('.') << "1E15";
        QTest::newRow("zero") << 0.0 << QChar('.') << "0";
    }
    void rateText()
    {
        QFETCH(double, rate);
        QFETCH(QChar, point);
        QFETCH(QString, text);
        QCOMPARE(Quotes::rateText(rate, point), text);
    }

    void rowsOfDollarAndYuanMarkets()
    {
        const auto snapshot = readQuoteDocument(document({
            market("Usd", "\"us\"", "5", "0.5", "3512.50", "3512.0", "12345.67891234"),
            market("Usd2", "\"us\"", "5", "1.5", "\"3512.50\"", "3512", "null"),
            market("Cny", "\"cn\"", "0.5", "\"3512\"", "true", "false", "0.00"),
        }));
        // For a dollar market the sent price is in column 3 and column 2 is converted: 0.5 x 5 =
        // 2.5 shows as 2. For a yuan market it is the other way round: 3512 stays in column 2, and
        // 3512 x 0.5 = 1756 goes to column 3.
        QVERIFY(snapshot);
        QCOMPARE(snapshot->markets.size(), size_t(3));
        // Rows are looked up by name because they stand in member order, not in the order written
        // above. A name that is not found gives an empty list, which fails the comparison.
        auto rowOf = [&](const QString &name) {
            for (size_t m = 0; m < snapshot->markets.size(); ++m)
                if (snapshot->cell(m, 0) == name)
                    return cells(*snapshot, m);
            return QStringList();
        };
        QCOMPARE(rowOf("Usd"), QStringList({"Usd", "美元", "2", "0.5", "3512.5", "3512.", "12345.67891234"}));
        // A figure sent as text is shown untouched, so "3512.50" keeps its zero here, while the
        // same figure sent as a number loses it in the row before.
        QCOMPARE(rowOf("Usd2"), QStringList({"Usd2", "美元", "8", "1.5", "3512.50", "3512", "null"}));
        QCOMPARE(rowOf("Cny"), QStringList({"Cny", "人民币", "3512", "1756", "true", "false", "0"}));
    }

    // The quote service may write each market's best bid and ask (and when
    // its figures are from) beside its prices: the program's rows are as
    // without them, members it does not know skipped wherever they stand.
    void membersItDoesNotKnowAreSkipped()
    {
        const QByteArray plain = document({market("Usd", "\"us\"", "7.1932", "73050.5", "73100", "72900", "12.5"),
                                           market("Cny", "\"cn\"", "0.139", "\"525460\"")});
        QByteArray withBook = plain;
        // The unknown members go to three different places: after vol inside "now", before "type"
        // with an array inside, and after "now" at the end of the last market.
        withBook.replace("\"vol\":12.5}", "\"vol\":12.5,\"bid\":73050.4,\"ask\":73050.6}");
        withBook.replace("\"type\":\"cn\"", "\"book\":{\"bid\":[1,2]},\"type\":\"cn\"");
        withBook.replace("}}}", "},\"time\":1765792800000}}");
        // Had a replacement found nothing to replace, the document would be compared with itself.
        // This makes sure that all three took place.
        QVERIFY(withBook.contains("\"bid\":73050.4") && withBook.contains("\"book\"") && withBook.contains("\"time\""));
        const auto read = readQuoteDocument(plain), readWithBook = readQuoteDocument(withBook);
        QVERIFY(read && readWithBook);
        QCOMPARE(readWithBook->markets.size(), read->markets.size());
        for (size_t m = 0; m < read->markets.size(); ++m)
            QCOMPARE(cells(*readWithBook, m), cells(*read, m));
    }

    // Any type but the exact text "us" makes a yuan market, without refusing the document. Such a
    // market also gives no rate line.
    void typeMustBeExactlyUs_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("capitals") << QByteArray("\"US\"");
        QTest::newRow("empty") << QByteArray("\"\"");
        QTest::newRow("number") << QByteArray("1");
        QTest::newRow("null") << QByteArray("null");
    }
    void typeMustBeExactlyUs()
    {
        QFETCH(QByteArray, type);
        const auto snapshot = readQuoteDocument(document({market("M", type, "6", "100")}));
        QVERIFY(snapshot);
        QCOMPARE(snapshot->cell(0, 1), QString::fromUtf16(u"人民币"));
        QVERIFY(!snapshot->ratePanel);
    }

    // The line is taken from the first dollar market in member order, here the one written last. A
    // rate sent as text is read as a number and written anew, and without a dollar market there is
    // no line.
    void ratePanelComesFromTheFirstDollarMarket()
    {
        // In member order "c" comes before "b" and "a".
        auto snapshot = readQuoteDocument(document(
            {market("a", "\"us\"", "7", "1"), market("b", "\"cn\"", "9", "1"), market("c", "\"us\"", "6.1932", "1")}));
        QVERIFY(snapshot);
        QCOMPARE(*snapshot->ratePanel, QString::fromUtf16(u"当前汇率（美元：人民币）= 6.1932"));
        snapshot = readQuoteDocument(document({market("a", "\"us\"", "\"6\"", "1")}));
        QCOMPARE(*snapshot->ratePanel, QString::fromUtf16(u"当前汇率（美元：人民币）= 6"));
        snapshot = readQuoteDocument(document({market("a", "\"cn\"", "6", "1")}));
        QVERIFY(!snapshot->ratePanel);
    }

    void trayHintSkipsLinesThatAreTooLong()
    {
        // Line breaks do not count toward the limit: the hint expected below is 118 characters
        // long with its two breaks, but counts as 114.
        const QByteArray a(100, 'A'), b(20, 'B');
        // Yuan markets show their "now.last" as sent, in member order: A, C, B.
        QVERIFY(memberOrderLess(QString(a), QStringLiteral("C")) && memberOrderLess(QStringLiteral("C"), QString(b)));
        const auto rows = readQuoteDocument(document(
            {market(a, "\"cn\"", "1", "1"), market(b, "\"cn\"", "1", "1"), market("C", "\"cn\"", "1", "900")}));
        QVERIFY(rows);
        // 7 + 102 = 109: A listed; + 5 = 114: C listed; + 22 = 136: B left out.
        QCOMPARE(rows->trayHint,
                 QString::fromUtf16(u"最新成交价￥：") + "\r\n" + QString(100, u'A') + QString::fromUtf16(u"：1")
                     + "\r\n" + QString::fromUtf16(u"C：900"));

        // The bound: a line that brings the hint to 127 fits, to 128 does not.
        QVERIFY(memberOrderLess(QString(116, u'x'), QString()));
        // The second market has an empty name and an empty price, so its line is the colon alone,
        // the shortest there can be. One character is enough to show where the bound lies.
        const auto edge = readQuoteDocument(
            document({market(QByteArray(116, 'x'), "\"cn\"", "1", "123"), market("", "\"cn\"", "1", "\"\"")}));
        QVERIFY(edge);
        QCOMPARE(edge->trayHint.size(), 127 + 2); // 7 + 116 + 1 + 3, and one line break; "：" would make 128
    }

    // A "btc" with no members is an accepted document without markets, whatever its kind, and its
    // hint is the heading alone. An array with something in it is refused instead, as a row of
    // refusedDocuments shows.
    void emptyOrOddBtcWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty object") << QByteArray(j("{'btc':{}}"));
        QTest::newRow("null") << QByteArray(j("{'btc':null}"));
        QTest::newRow("text") << QByteArray(j("{'btc':'x'}"));
        QTest::newRow("number") << QByteArray(j("{'btc':3}"));
        QTest::newRow("true") << QByteArray(j("{'btc':true}"));
        QTest::newRow("empty array") << QByteArray(j("{'btc':[]}"));
    }
    void emptyOrOddBtcWritesNothing()
    {
        QFETCH(QByteArray, json);
        const auto snapshot = readQuoteDocument(json);
        QVERIFY(snapshot);
        QVERIFY(snapshot->markets.empty());
        QCOMPARE(snapshot->trayHint, QString::fromUtf16(u"最新成交价￥："));
        QVERIFY(!snapshot->ratePanel);
    }

    // One bad market refuses the whole document, so a caller gets no partial set of rows. The rows
    // from "no type" to "no now.vol" each take one required member away or give it the wrong kind.
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("<html>hello</html>");
        QTest::newRow("blank") << QByteArray("   ");
        QTest::newRow("truncated") << QByteArray(j("{'btc':{'a':{'type':'us'"));
        QTest::newRow("array root") << QByteArray(j("[{'btc':{}}]"));
        QTest::newRow("no btc") << QByteArray(j("{'eth':{}}"));
        QTest::newRow("non-empty array btc") << QByteArray(j("{'btc':[1]}"));
        QTest::newRow("market not an object") << QByteArray(j("{'btc':{'a':5}}"));
        QTest::newRow("no type") << document({j("'a':{'usdcny':6,'now':{'last':1,'high':1,'low':1,'vol':1}}")});
        QTest::newRow("no usdcny") << document({j("'a':{'type':'us','now':{'last':1,'high':1,'low':1,'vol':1}}")});
        QTest::newRow("no now") << document({j("'a':{'type':'us','usdcny':6}")});
        QTest::newRow("now not an object") << document({j("'a':{'type':'us','usdcny':6,'now':5}")});
        QTest::newRow("no now.vol") << document({j("'a':{'type':'us','usdcny':6,'now':{'last':1,'high':1,'low':1}}")});
        QTest::newRow("comment") << QByteArray("{/* c */\"btc\":{}}");
        // Written without j(), so the single quotes do reach the parser, which must keep to strict
        // JSON.
        QTest::newRow("single quotes") << QByteArray("{'btc':{}}");
        QTest::newRow("bare name") << QByteArray("{btc:{}}");
        // The product has no 64-bit price, and that refuses the document instead of leaving a cell
        // blank.
        QTest::newRow("price beyond 64 bits") << document({market("a", "\"us\"", "1e300", "1e300")});
        // A reader that called itself once for each level without a limit could run out of stack
        // here. The brackets are never closed either, so the document has to be refused in any
        // case.
        QTest::newRow("very deep") << QByteArray(j("{'btc':")) + QByteArray(100000, '[');
    }
    void refusedDocuments()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!readQuoteDocument(json));
    }

    // A member that is null is there, unlike a missing one, which refuses the document. The null
    // type makes a yuan market, so column 2 shows the price as sent, "null", and column 3 is 0 x 0
    // = 0.
    void nullMembersArePresent()
    {
        const auto snapshot = readQuoteDocument(
            document({j("'a':{'type':null,'usdcny':null,'now':{'last':null,'high':null,'low':null,'vol':null}}")}));
        QVERIFY(snapshot);
        QCOMPARE(snapshot->cell(0, 2), QStringLiteral("null"));
        QCOMPARE(snapshot->cell(0, 3), QStringLiteral("0"));
    }

    void loneSurrogateInANameKeepsTheDocument()
    {
        // One broken character in a name must not cost the user all the rows, so it is replaced
        // and the market is read as usual: 1 x 6 = 6.
        const auto snapshot = readQuoteDocument("{\"btc\":{\"Bad\\ud800Name\":{\"type\":\"us\",\"usdcny\":6,\"now\":{"
                                                "\"last\":1,\"high\":1,\"low\":1,\"vol\":1}}}}");
        QVERIFY(snapshot);
        QCOMPARE(snapshot->cell(0, 0), QString::fromUtf16(u"Bad\uFFFDName"));
        QCOMPARE(snapshot->cell(0, 2), QStringLiteral("6"));
        // A lone low surrogate does not stop the parser, and is mended all the same.
        const auto low = readQuoteDocument("{\"btc\":{\"L\":{\"type\":\"cn\",\"usdcny\":6,\"now\":{"
                                           "\"last\":\"\\udc00\",\"high\":1,\"low\":1,\"vol\":1}}}}");
        QVERIFY(low);
        QCOMPARE(low->cell(0, 2), QString(QChar(0xFFFD)));
    }

    // Reading ends where the first value closes. What follows may be anything, even more brackets,
    // while a value that is cut short before it closes is refused.
    void textAfterTheValueIsIgnored()
    {
        const auto snapshot = readQuoteDocument("\r\n\t " + document({market("a", "\"us\"", "6", "1")}) + "}}garbage{");
        QVERIFY(snapshot);
        QCOMPARE(snapshot->markets.size(), size_t(1));
    }
};

// Runs the tests with a core application only, so they need no display. The moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestQuoteDocument)
#include "tst_quotedocument.moc"
