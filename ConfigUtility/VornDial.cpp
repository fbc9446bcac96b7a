/*
 * Paints the dial by cutting one image strip into FrameCount frames of FrameWidth pixels each,
 * rebuilding them scaled to the widget on every resize, and drawing the frame whose index is the
 * dial's current value.
 */
#include "VornDial.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

namespace {
const char* const StripImage = ":/TavrinAssets/ReliefDial.png";
const int FrameWidth = 64;
}

VornDial::VornDial(QWidget* parent)
    : QDial(parent), window(nullptr)
{
    // Values therefore run 0 to 10, one per frame.
    setMaximum(FrameCount - 1);
}

void VornDial::paintEvent(QPaintEvent*)
{
    const int index = value();
    // A value out of range, or a strip that failed to load, leaves the widget unpainted.
    if (index < 0 || index >= FrameCount || frames[index].isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, frames[index]);
}

void VornDial::resizeEvent(QResizeEvent* event)
{
    BuildFrames();
    QDial::resizeEvent(event);
}

void VornDial::BuildFrames()
{
    const QImage strip(QString::fromLatin1(StripImage));
    for (int i = 0; i < FrameCount; ++i)
    {
        if (strip.isNull())
        {
            frames[i] = QPixmap();
            continue;
        }
        // Frame i starts at x = 64·i, so frame 10 spans x 640 to 703 of the strip.
        const QImage frame = strip.copy(FrameWidth * i, 0, FrameWidth, strip.height());
        frames[i] = QPixmap::fromImage(frame).scaled(width(), height(), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation);
    }
}
