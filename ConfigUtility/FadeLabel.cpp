/*
 * Fades the label in by raising the alpha of its style-sheet colours one step per 33 ms timer
 * tick, about fifteen ticks in all, and then stops the timer.
 */
#include "FadeLabel.h"

#include <QTimerEvent>

#include <cstdio>

FadeLabel::FadeLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags), timerId(0), opacity(0.0f), step(1.0f / 15.0f)
{
    setWindowOpacity(0.0);
    Tick();
    timerId = startTimer(33, Qt::CoarseTimer);
}

void FadeLabel::timerEvent(QTimerEvent*)
{
    Tick();
}

void FadeLabel::Tick()
{
    const float next = opacity + step;
    if (next >= 1.0f)
    {
        opacity = 1.0f;
        // At full opacity the step turns negative and the timer is killed, so no later tick
        // changes the label.
        step = -step;
        if (timerId != 0)
        {
            killTimer(timerId);
            timerId = 0;
        }
    }
    else
        opacity = next;

    const int alpha = int(opacity * 255.0f);
    char sheet[256];
    std::snprintf(sheet, sizeof(sheet),
                  "background-color:rgba(204,229,255,%d); color:rgba(0,0,0,%d); border:1px solid rgba(0,0,0,%d);",
                  alpha, alpha, alpha);
    setStyleSheet(QString::fromLatin1(sheet));
}
