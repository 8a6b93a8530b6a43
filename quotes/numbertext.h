#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace Quotes {

// The reading rules for numbers: the text a JSON number is shown as, and the
// number a JSON number or text stands for. Numbers are read and written with
// "." whatever the user's regional settings say.

// Text of a JSON number given as sent.
QString numberText(std::string_view sent);
void appendNumberText(std::string &out, std::string_view sent);
// Whether a JSON number's text is shown exactly as sent: no exponent, not zero,
// and no point, or decimals of which the last is not 0: at most four, or
// more within 15 significant digits from a tenth upwards.
bool numberShownAsSent(std::string_view sent);
// Number of a JSON number given as sent, and of a JSON text (0 unless the
// whole text is a decimal number).
double numberValue(std::string_view sent);
double textNumberValue(std::string_view text);
// Both of a JSON number as sent, in one reading of its text: its number
// (numberValue) and whether it is shown as sent (numberShownAsSent).
struct NumberReading {
    double value = 0;
    bool shownAsSent = false;
};
NumberReading readNumber(std::string_view sent);

} // namespace Quotes
