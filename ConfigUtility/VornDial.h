#pragma once
// The eye-relief dial: a QDial drawn from a strip of eleven pictures, one
// per value 0 to 10.

#include <QDial>
#include <QPixmap>

class ConfigWnd;

class VornDial : public QDial
{
    Q_OBJECT

public:
    static const int FrameCount = 11;

    explicit VornDial(QWidget* parent = nullptr);

    // The owning main window; kept for the window's use, the dial never reads it.
    void SetWindow(ConfigWnd* owner) { window = owner; }
    ConfigWnd* GetWindow() const { return window; }

    const QPixmap& GetFrame(int index) const { return frames[index]; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildFrames();

    QPixmap    frames[FrameCount];
    ConfigWnd* window;
};
