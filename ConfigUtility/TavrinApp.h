#pragma once
// Process-wide values of the configuration utility: set up by main and the
// tray, read by the windows and dialogs.

#include <QString>

class TavrinTray;
class ConfigWnd;
class SysDlg;

namespace TavrinApp {

// The one tray object, non-null from its creation in main until main deletes it.
extern TavrinTray* Tray;
// The open main window and display-mode dialog, null when none is open.
extern ConfigWnd* MainWindow;
extern SysDlg* DisplayModeDialog;
// Set by the tray's Exit entry, never cleared.
extern bool Exiting;

// From -r; the in-headset view passes it to its render-device creation.
extern QString RendererName;
// Appended to the user's documents folder by the diagnostic log dialog.
extern const QString DefaultDiagnosticLogName;

// Test and development hooks read from the environment at start-up: the
// service's TCP port ("TAVRIN_SERVICE_PORT", default 30322) and how long
// command-line firmware mode waits for a headset ("TAVRIN_FIRMWARE_WAIT_SECONDS",
// default 60). Values that are not plain positive numbers are ignored.
int ServicePortFromEnvironment();
int FirmwareWaitSecondsFromEnvironment();
// The window-request segment's key ("TAVRIN_WINDOW_REQUEST_KEY", default
// the fixed key every utility shares), so that a test's utilities talk
// only to each other. Empty, overlong or non-printable values are ignored.
QString WindowRequestKeyFromEnvironment();

// The single-instance lock file, HOME + "/.config/Tavrin/" + InstanceLockName;
// the folder is made when missing. Empty when HOME is unset or empty.
extern const char* const InstanceLockName;
QString InstanceLockPath();

} // namespace TavrinApp
