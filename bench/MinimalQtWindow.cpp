// The yardstick for the utility's start-up: the least a Qt widget program
// does before its first window is on the screen.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal Qt Window"));
    window.resize(420, 160);
    window.show();
    return application.exec();
}
