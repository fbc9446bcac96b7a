#pragma once
// A notice label that fades in over about half a second and then stays.

#include <QLabel>

class FadeLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FadeLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    float GetOpacity() const { return opacity; }
    float GetStep() const { return step; }
    bool  IsFading() const { return timerId != 0; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void Tick();

    int   timerId;
    float opacity;
    float step;
};
