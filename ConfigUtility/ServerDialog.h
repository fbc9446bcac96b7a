#pragma once
// The "Configure Service" dialog: the tracking service's logging level,
// kept by the service under "server:LoggingMask".

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

class ConfigWnd;

class Ui_ServerDlg
{
public:
    QVBoxLayout* verticalLayout_2;
    QVBoxLayout* verticalLayout;
    QLabel* label;
    QComboBox* comboBox;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* ServerDlg);
    void retranslateUi(QDialog* ServerDlg);
};

namespace Ui {
class ServerDlg : public Ui_ServerDlg {};
}

class ServerDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ServerDialog(QWidget* parent, ConfigWnd* window);

    // The mask for a combo index, -1 for an index outside the table; and
    // the index shown for a stored mask.
    static int MaskForIndex(int index);
    static int IndexForMask(int mask);

    Ui::ServerDlg ui;

public slots:
    void accept() override;

private:
    ConfigWnd* Window;
};
