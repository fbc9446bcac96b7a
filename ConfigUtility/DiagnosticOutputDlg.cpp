/*
 * Builds and fills the dialog that shows a diagnostic log file. setupUi creates a text area above
 * a centred row of three buttons and wires them to the text area's select-all and copy and to the
 * dialog's accept. The constructor runs setupUi first, because it then writes the file's text into
 * the text area that the form created.
 */
#include "DiagnosticOutputDlg.h"

#include <QCoreApplication>
#include <QFile>
#include <QIcon>

void Ui_DiagnosticOutputDlg::setupUi(QDialog* DiagnosticOutputDlg)
{
    if (DiagnosticOutputDlg->objectName().isEmpty())
        DiagnosticOutputDlg->setObjectName(QStringLiteral("DiagnosticOutputDlg"));
    DiagnosticOutputDlg->resize(480, 564);
    QIcon icon;
    icon.addFile(QStringLiteral(":/TavrinAssets/Tavrin16.png"), QSize(), QIcon::Normal, QIcon::Off);
    DiagnosticOutputDlg->setWindowIcon(icon);

    verticalLayout = new QVBoxLayout(DiagnosticOutputDlg);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    plainTextEdit = new QPlainTextEdit(DiagnosticOutputDlg);
    plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    // The text area is editable rather than read-only, but edits stay in the widget because
    // nothing here writes the text back to the file.
    plainTextEdit->setReadOnly(false);
    plainTextEdit->setTextInteractionFlags(Qt::TextEditorInteraction);
    verticalLayout->addWidget(plainTextEdit);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    pushButton = new QPushButton(DiagnosticOutputDlg);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    horizontalLayout->addWidget(pushButton);
    pushButton_2 = new QPushButton(DiagnosticOutputDlg);
    pushButton_2->setObjectName(QStringLiteral("pushButton_2"));
    horizontalLayout->addWidget(pushButton_2);
    pushButton_3 = new QPushButton(DiagnosticOutputDlg);
    pushButton_3->setObjectName(QStringLiteral("pushButton_3"));
    horizontalLayout->addWidget(pushButton_3);
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_2);
    verticalLayout->addLayout(horizontalLayout);

    // The button texts are set before the connections. The connections use string-based
    // SIGNAL/SLOT names, so a misspelt name fails at run time, not at compile time.
    retranslateUi(DiagnosticOutputDlg);
    QObject::connect(pushButton, SIGNAL(clicked()), plainTextEdit, SLOT(selectAll()));
    QObject::connect(pushButton_2, SIGNAL(clicked()), plainTextEdit, SLOT(copy()));
    QObject::connect(pushButton_3, SIGNAL(clicked()), DiagnosticOutputDlg, SLOT(accept()));
}

void Ui_DiagnosticOutputDlg::retranslateUi(QDialog* DiagnosticOutputDlg)
{
    DiagnosticOutputDlg->setWindowTitle(
        QCoreApplication::translate("DiagnosticOutputDlg", "Debug Log Output", nullptr));
    pushButton->setText(QCoreApplication::translate("DiagnosticOutputDlg", "Select All", nullptr));
    pushButton_2->setText(QCoreApplication::translate("DiagnosticOutputDlg", "Copy", nullptr));
    pushButton_3->setText(QCoreApplication::translate("DiagnosticOutputDlg", "Exit", nullptr));
}

DiagnosticOutputDlg::DiagnosticOutputDlg(QWidget* parent, const QString& path)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(new Ui::DiagnosticOutputDlg)
{
    ui->setupUi(this);
    QString text;
    QFile file(path);
    // Text mode turns CRLF line ends into LF as the file is read.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        QByteArray bytes = file.readAll();
        // Everything from the first NUL byte on is dropped, so a log padded with zeros shows only
        // its text. The rest is decoded as Latin-1, one character per byte.
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        // A read error after a successful open replaces the whole text with a message instead of
        // showing a partial log.
        text = file.error() != QFileDevice::NoError ? tr("Error Reading File") : QString::fromLatin1(bytes);
    }
    else
        text = tr("Error Opening File");
    ui->plainTextEdit->setPlainText(text);
    // The text starts out selected, so Copy works without pressing Select All first.
    ui->plainTextEdit->selectAll();
}

DiagnosticOutputDlg::~DiagnosticOutputDlg()
{
    // Only the form struct is freed here. The widgets and layouts it points at belong to the
    // dialog through their parents and layouts.
    delete ui;
}
