#pragma once
#include <QByteArray>

// A quote document of `markets` markets, three dollar markets in four, with
// numbers of the shapes the quote service sends and two members the program
// ignores.
inline QByteArray quoteDocument(int markets)
{
    QByteArray json = "{\"btc\":{";
    for (int i = 0; i < markets; ++i) {
        if (i)
            json += ',';
        const bool dollar = i % 4 != 3;
        json += "\"Market" + QByteArray::number(i) + "\":{\"type\":\"" + (dollar ? "us" : "cn")
            + "\",\"usdcny\":6.1932,\"now\":{\"last\":" + QByteArray::number(43000.25 + i, 'f', 2) + ",\"high\":\""
            + QByteArray::number(44000 + i) + ".50\",\"low\":" + QByteArray::number(42000 + i)
            + ",\"vol\":12345.67891234,\"buy\":43000.1,\"sell\":43000.3}}";
    }
    json += "}}";
    return json;
}
