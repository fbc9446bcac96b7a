#include "TavrinApp.h"

#include <cerrno>
#include <cstdlib>

namespace TavrinApp {

TavrinTray* Tray = nullptr;
ConfigWnd* MainWindow = nullptr;
SysDlg* DisplayModeDialog = nullptr;
bool Exiting = false;

QString RendererName = QStringLiteral("GL");
const QString DefaultDiagnosticLogName = QStringLiteral("/vorndiagnostic.log");

namespace {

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

} // namespace TavrinApp
