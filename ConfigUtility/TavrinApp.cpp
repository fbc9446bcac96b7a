/*
 * Holds the process-wide pointers and names declared in the header and reads the test hooks from
 * the environment. Numeric hooks go through one strict parser that falls back to a default on
 * anything malformed. The lock path is built under HOME, and its folder is created as a side
 * effect of asking for it.
 */
#include "TavrinApp.h"

#include "TavrinTray.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>

namespace TavrinApp {

TavrinTray* Tray = nullptr;
ConfigWnd* MainWindow = nullptr;
SysDlg* DisplayModeDialog = nullptr;
bool Exiting = false;

QString RendererName = QStringLiteral("GL");
const QString DefaultDiagnosticLogName = QStringLiteral("/vorndiagnostic.log");
const char* const InstanceLockName = "ConfigUtility.lock";

namespace {

// Example: "30322abc" stops strtol at 'a', so end does not point at the terminator and the
// fallback is returned. "0", "-5", values above maximum and an ERANGE overflow fall back too.
int PositiveFromEnvironment(const char* name, long maximum, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > maximum)
        return fallback;
    return int(value);
}

} // namespace

int ServicePortFromEnvironment()
{
    return PositiveFromEnvironment("TAVRIN_SERVICE_PORT", 65535, 30322);
}

int FirmwareWaitSecondsFromEnvironment()
{
    return PositiveFromEnvironment("TAVRIN_FIRMWARE_WAIT_SECONDS", 24 * 3600, 60);
}

QString WindowRequestKeyFromEnvironment()
{
    const QByteArray text = qgetenv("TAVRIN_WINDOW_REQUEST_KEY");
    bool printable = !text.isEmpty() && text.size() <= 128;
    for (char c : text)
        printable = printable && c > ' ' && c < 127;
    return QString::fromLatin1(printable ? text.constData() : TavrinTray::WindowRequestKey);
}

QString InstanceLockPath()
{
    // Without HOME the folder would land at the root of the file system.
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    if (home.isEmpty())
        return QString();
    const QString folder = home + QStringLiteral("/.config/Tavrin");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/") + QString::fromLatin1(InstanceLockName);
}

} // namespace TavrinApp
