#pragma once
// A distance spin box: millimetres or centimetres as plain decimals, or a
// height in inches shown and typed as feet and inches (5' 10").

#include <QDoubleSpinBox>

class QDistSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    enum DistUnit
    {
        NoUnit      = 0,
        Millimetres = 1,
        Centimetres = 2,
        Inches      = 10,
        FeetInches  = 11
    };

    explicit QDistSpinBox(QWidget* parent = nullptr);

    // Stores the unit and its suffix; range, decimals, step and value are the caller's.
    void SetUnits(int code);
    int  GetUnits() const { return units; }
    bool IsMetric() const { return metric; }

    QString textFromValue(double value) const override;
    double  valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;

    // The feet-and-inches text of a value in inches, and its parse (inches;
    // 0 when the text does not read as a height).
    static QString FeetInchesText(double inches);
    static double  ParseFeetInches(const QString& text);

private:
    // The standard decimal conversion applies (metric units and plain inches).
    bool UsesDecimalText() const { return metric || units == Inches; }

    bool metric;
    int  units;
};
