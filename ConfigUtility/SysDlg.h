#pragma once
// The "Vorn Display Mode" dialog, in its first form: it only says that the
// display-mode settings are not offered yet.

#include <QDialog>

class QPushButton;

class SysDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SysDlg(QWidget* parent = nullptr);

    // Called by the tray when the service link is paused and resumed.
    void DisableControls();
    void LoadWakeupMinutes();

private:
    QPushButton* CloseButton;
};
