#include "SysDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SysDlg::SysDlg(QWidget* parent) : QDialog(parent), CloseButton(nullptr)
{
    setObjectName(QStringLiteral("SysDlg"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/TavrinAssets/Tavrin16.png")));
    setWindowTitle(tr("Vorn Display Mode"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Display mode settings are not available in this version."), this));
    CloseButton = new QPushButton(tr("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseBtn"));
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(CloseButton);
}

void SysDlg::DisableControls()
{
}

void SysDlg::LoadWakeupMinutes()
{
}
