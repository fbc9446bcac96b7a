/*
 * A double spin box for distances whose text follows the unit code. Decimal units use the base
 * class with a suffix, while feet and inches appear as text such as 5' 6" and are parsed back by
 * ParseFeetInches, with the value held in inches. textFromValue, valueFromText and validate all
 * branch on UsesDecimalText first, then on units. In the feet-and-inches case, validation accepts
 * only text that parses to a nonzero value.
 */
#include "QDistSpinBox.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Parse works on a copy of this size; longer texts are refused rather than cut,
// so a cut-off tail never turns into a different height.
const int ParseBufferSize = 32;

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

const char* SkipSpaces(const char* p)
{
    while (*p == ' ')
        ++p;
    return p;
}

// Reads the run of digits and points at p with strtod; returns the end of the run.
const char* ReadNumber(const char* p, double* value)
{
    // The run stops at 31 characters. The pointer still moves past the whole copied run even when
    // strtod stops earlier, so "1.2.3" reads as 1.2 and consumes all five characters.
    char run[ParseBufferSize];
    int n = 0;
    while (IsNumberChar(p[n]) && n < ParseBufferSize - 1)
    {
        run[n] = p[n];
        ++n;
    }
    run[n] = '\0';
    *value = std::strtod(run, nullptr);
    return p + n;
}

} // namespace

QDistSpinBox::QDistSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent), metric(false), units(NoUnit)
{
}

void QDistSpinBox::SetUnits(int code)
{
    units = code;
    // Codes below 10 count as metric. Codes outside the four cases keep the current suffix.
    metric = code < 10;
    switch (code)
    {
    case Millimetres: setSuffix(QStringLiteral(" mm")); break;
    case Centimetres: setSuffix(QStringLiteral(" cm")); break;
    case Inches:      setSuffix(QStringLiteral(" in")); break;
    case FeetInches:  setSuffix(QString()); break;
    default: break;
    }
}

QString QDistSpinBox::FeetInchesText(double x)
{
    char buffer[32];
    // With x = 30, feet is 2 and rest is 6, shown as 2' 6". 30.5 gives 2' 6.5" and 8 gives 8". A
    // fraction under 0.0001 is treated as whole.
    const int feet = int(x / 12.0);
    if (feet != 0)
    {
        const double rest = x - 12.0 * feet;
        if (rest - std::trunc(rest) < 0.0001)
            std::snprintf(buffer, sizeof(buffer), "%d' %d\"", feet, int(std::trunc(rest)));
        else
            std::snprintf(buffer, sizeof(buffer), "%d' %.1f\"", feet, rest);
    }
    else if (x - std::trunc(x) < 0.0001)
        std::snprintf(buffer, sizeof(buffer), "%d\"", int(std::trunc(x)));
    else
        std::snprintf(buffer, sizeof(buffer), "%.1f\"", x);
    return QString::fromLocal8Bit(buffer);
}

double QDistSpinBox::ParseFeetInches(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    // Texts of 32 bytes or more parse as 0, so the copy always fits with its terminator.
    if (bytes.size() >= ParseBufferSize)
        return 0.0;
    char copy[ParseBufferSize];
    std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
    copy[bytes.size()] = '\0';

    const char* p = SkipSpaces(copy);
    if (!IsNumberChar(*p))
        return 0.0;

    double first = 0.0;
    p = ReadNumber(p, &first);
    double value = 0.0;
    // A bare number is feet, so "5" gives 60, while 7" gives 7 and 5' 6 or 5'6" gives 66. Any
    // other character after the second number gives 0.
    if (*p == '\0')
        return 12.0 * first;
    if (*p == '"')
        return first;
    if (*p == '\'')
    {
        value = 12.0 * first;
        ++p;
    }

    p = SkipSpaces(p);
    if (!IsNumberChar(*p))
        return value;

    double second = 0.0;
    p = ReadNumber(p, &second);
    if (*p == '\0' || *p == '"')
        return value + second;
    return 0.0;
}

QString QDistSpinBox::textFromValue(double value) const
{
    if (UsesDecimalText())
        return QDoubleSpinBox::textFromValue(value);
    if (units == FeetInches)
        return FeetInchesText(value);
    // Other unit codes show no text and parse as 0.
    return QString();
}

double QDistSpinBox::valueFromText(const QString& text) const
{
    if (UsesDecimalText())
        return QDoubleSpinBox::valueFromText(text);
    if (units == FeetInches)
        return ParseFeetInches(text);
    return 0.0;
}

QValidator::State QDistSpinBox::validate(QString& text, int& pos) const
{
    if (UsesDecimalText())
        return QDoubleSpinBox::validate(text, pos);
    // Only a nonzero parse is Acceptable, so "0" or unparsable text stays Intermediate.
    return valueFromText(text) != 0.0 ? QValidator::Acceptable : QValidator::Intermediate;
}
