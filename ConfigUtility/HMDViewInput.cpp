// Input of the in-headset view: the pointer mapped into panel units and
// routed to the current state's panel, the keys, the held-arrow repeat and
// the close.

#include "HMDView.h"

#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

using namespace TAV;
using namespace TAV::Render;

namespace {

// Turns widget input into panel events and measurement actions. Pointer events are mapped to panel
// coordinates, which also move the cursor, and go to RootPanel's panel. The panel reports back
// through OnComponentEvent, which hands presses to OnButton. A press on either measurement arrow
// also starts the repeat timer, whose ticks reach OnClickRepeat until a left-button release clears
// repeatDirection. Keys and the wheel move the current line, recentre, or leave the view.
// RepeatIntervalMs is the repeat period in milliseconds.
const int RepeatIntervalMs = 100;

} // namespace

void HMDView::DispatchMouseEvent(int type, float px, float py, int button)
{
    const int x = int(std::lround(px));
    const int y = int(std::lround(py));
    // Guarding against a zero size avoids dividing by zero before the widget has been laid out.
    const float w = float(width() > 0 ? width() : 1);
    const float h = float(height() > 0 ? height() : 1);
    // x maps 0..width to -1..1: on a 1000-wide widget, pixel 750 gives 0.5.
    const float fx = 2.0f * float(x) / w - 1.0f;
    const float fy = float(y) / h;
    cursorX = fx;
    // The demo states use y 0..1, which the demo panel matrix expects; the 2D states use -1..1.
    cursorY = (state == StateDemoSeated || state == StateDemoStanding) ? fy : 2.0f * fy - 1.0f;
    const MouseEvent event(type, fx, cursorY, button);
    if (Component* panel = RootPanel())
        panel->OnEvent(&event);
}

void HMDView::mousePressEvent(QMouseEvent* event)
{
    DispatchMouseEvent(int(event->type()), float(event->localPos().x()), float(event->localPos().y()),
                       int(event->button()));
}

void HMDView::mouseMoveEvent(QMouseEvent* event)
{
    DispatchMouseEvent(int(event->type()), float(event->localPos().x()), float(event->localPos().y()),
                       int(event->button()));
}

void HMDView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    repeatDirection = 0;
    if (repeatTimer && repeatTimer->isActive())
        repeatTimer->stop();
}

void HMDView::wheelEvent(QWheelEvent* event)
{
    // Only the sign is used, so each wheel event moves the line one step. A zero delta calls
    // AdjustLine(0), which only refreshes the readout.
    const int delta = event->angleDelta().y();
    AdjustLine(delta > 0 ? 1 : delta < 0 ? -1 : 0);
}

void HMDView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Space:
        Recenter();
        break;
    case Qt::Key_Escape:
        // Escape closes the view from the menu or in any nonzero mode; otherwise it fades back to
        // the menu.
        if (state == StateMenu || mode != 0)
            close();
        else
            SetState(StateMenu, false);
        break;
    case Qt::Key_Left:
        AdjustLine(-1);
        break;
    case Qt::Key_Right:
        AdjustLine(1);
        break;
    default:
        break;
    }
}

void HMDView::enterEvent(QEvent*)
{
    DispatchMouseEvent(MouseEvent::Enter, -1.0f, -1.0f, 0);
    cursorVisible = true;
}

void HMDView::leaveEvent(QEvent*)
{
    DispatchMouseEvent(MouseEvent::Leave, -1.0f, -1.0f, 0);
    cursorVisible = false;
}

void HMDView::showEvent(QShowEvent*)
{
    // Places the system cursor 28% across and 40% down the widget, in the widget's own screen
    // position.
    QCursor::setPos(int(double(x()) + double(width()) * 0.28), int(double(y()) + double(height()) * 0.4));
}

void HMDView::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // After closing, SetState starts a fade to the menu, unless the view is already there or a
    // fade is running.
    closed = true;
    SetState(StateMenu, false);
}

void HMDView::OnComponentEvent(Component* sender, const MouseEvent* event)
{
    if (!sender || !event)
        return;
    switch (event->Type)
    {
    case MouseEvent::Press:
        OnButton(sender);
        if (sender == &measureLeftButton || sender == &measureRightButton)
        {
            repeatDirection = sender == &measureLeftButton ? -1 : 1;
            if (repeatTimer)
                repeatTimer->start(RepeatIntervalMs);
        }
        break;
    case MouseEvent::Enter:
        if (sender->CanFocus() && !sender->IsFocused())
        {
            sender->SetFocus(true, true);
            // Restarting the pulse clock makes a newly focused button's pulse begin at full
            // strength.
            focusPulseClock.restart();
        }
        break;
    case MouseEvent::Leave:
        if (sender->IsFocused())
            sender->SetFocus(false, true);
        break;
    default:
        break;
    }
}

void HMDView::OnClickRepeat()
{
    // Ticks that arrive after a release has set repeatDirection to 0 do nothing.
    if (repeatDirection == -1 || repeatDirection == 1)
        AdjustLine(repeatDirection);
}
