/*
 * Builds the "Configure Service" dialog's widgets by hand in Ui_ServerDlg, then fills the combo
 * with three logging levels. At construction it reads the stored mask through tavHmd_GetInt on the
 * main window's HMD and shows the matching entry. OK writes the mask of the chosen entry back
 * through tavHmd_SetInt; Cancel writes nothing. MaskForIndex and IndexForMask share one table, so
 * the table's order must match the order of the combo items.
 */
#include "ServerDialog.h"

#include "ConfigWnd.h"

#include "HmdRuntime/TAV_CAPI.h"

#include <QCoreApplication>
#include <QIcon>

namespace {

const char* const LoggingMaskKey = "server:LoggingMask";
// Combo index i stands for Masks[i], in the same order as the addItem calls in the constructor.
const int Masks[] = {0, 0x101, 0x100};

} // namespace

void Ui_ServerDlg::setupUi(QDialog* ServerDlg)
{
    if (ServerDlg->objectName().isEmpty())
        ServerDlg->setObjectName(QStringLiteral("ServerDlg"));
    ServerDlg->resize(236, 88);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(ServerDlg->sizePolicy().hasHeightForWidth());
    ServerDlg->setSizePolicy(policy);
    QIcon icon;
    icon.addFile(QStringLiteral(":/TavrinAssets/Tavrin16.png"), QSize(), QIcon::Normal, QIcon::Off);
    ServerDlg->setWindowIcon(icon);
    ServerDlg->setModal(true);

    verticalLayout_2 = new QVBoxLayout(ServerDlg);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    label = new QLabel(ServerDlg);
    label->setObjectName(QStringLiteral("label"));
    verticalLayout->addWidget(label);
    comboBox = new QComboBox(ServerDlg);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    verticalLayout->addWidget(comboBox);
    buttonBox = new QDialogButtonBox(ServerDlg);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);
    verticalLayout_2->addLayout(verticalLayout);

    retranslateUi(ServerDlg);
    // The OK and Cancel buttons reach this dialog's overridden accept() and the standard reject().
    QObject::connect(buttonBox, SIGNAL(accepted()), ServerDlg, SLOT(accept()));
    QObject::connect(buttonBox, SIGNAL(rejected()), ServerDlg, SLOT(reject()));
}

void Ui_ServerDlg::retranslateUi(QDialog* ServerDlg)
{
    ServerDlg->setWindowTitle(QCoreApplication::translate("ServerDlg", "Configure Service", nullptr));
    label->setText(QCoreApplication::translate("ServerDlg", "Server Logging Level", nullptr));
}

ServerDialog::ServerDialog(QWidget* parent, ConfigWnd* window)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Window(window)
{
    ui.setupUi(this);
    ui.comboBox->addItem(tr("None"));
    ui.comboBox->addItem(tr("Errors Only"));
    ui.comboBox->addItem(tr("Errors and Info"));
    // Without a window the null HMD is passed on. An unset key reads as 0 and shows "None".
    const int mask = tavHmd_GetInt(Window ? Window->GetHmd() : nullptr, LoggingMaskKey, 0);
    ui.comboBox->setCurrentIndex(IndexForMask(mask));
}

int ServerDialog::MaskForIndex(int index)
{
    if (index < 0 || index >= int(sizeof(Masks) / sizeof(Masks[0])))
        return -1;
    return Masks[index];
}

// Any mask other than the two table values shows as "None". For example, 0x1 shows index 0, and
// pressing OK then stores 0.
int ServerDialog::IndexForMask(int mask)
{
    if (mask == Masks[1])
        return 1;
    if (mask == Masks[2])
        return 2;
    return 0;
}

void ServerDialog::accept()
{
    // An empty combo has index -1, which maps to -1, so nothing is written but the dialog still
    // closes.
    const int mask = MaskForIndex(ui.comboBox->currentIndex());
    if (mask >= 0)
        tavHmd_SetInt(Window ? Window->GetHmd() : nullptr, LoggingMaskKey, mask);
    QDialog::accept();
}
