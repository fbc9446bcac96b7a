/*
 * Builds the modal about box in code: setupUi stacks a logo label, a rich-text title label, a
 * read-only text area and a button row, retranslateUi fills in their texts, and OK accepts the
 * dialog. The AboutDlg constructor then patches the version line of the title and fills the text
 * area with the graphics cards, processor and service connection state. That state is read once,
 * at construction, so it does not refresh while the box is open.
 */
#include "AboutDlg.h"

#include "DialogForm.h"

#include "Foundation/TAV_SystemInfo.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QCoreApplication>
#include <QPixmap>

#include <cstdio>

namespace {

// The constructor splices these into the title, since the label's own translated text carries only
// a fixed version line that gets replaced.
const char* const AppVersion = "1.6";
const char* const SDKVersion = "0.5.0.1";

} // namespace

void Ui_AboutDlg::setupUi(QDialog* AboutDlg)
{
    DialogForm::Begin(AboutDlg, "AboutDlg", 348, 316);
    AboutDlg->setMinimumSize(QSize(0, 0));
    AboutDlg->setModal(true);

    verticalLayout = new QVBoxLayout(AboutDlg);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    LogoArea = new QLabel(AboutDlg);
    LogoArea->setObjectName(QStringLiteral("LogoArea"));
    LogoArea->setAutoFillBackground(false);
    LogoArea->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);\nborder : 1px solid grey;"));
    LogoArea->setFrameShape(QFrame::Box);
    LogoArea->setPixmap(QPixmap(QStringLiteral(":/TavrinAssets/TavrinLogoWhite.png")));
    LogoArea->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(LogoArea);

    label = new QLabel(AboutDlg);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::RichText);
    verticalLayout->addWidget(label);

    VersionText = new QTextEdit(AboutDlg);
    VersionText->setObjectName(QStringLiteral("VersionText"));
    VersionText->setReadOnly(true);
    verticalLayout->addWidget(VersionText);

    hboxLayout = DialogForm::ButtonRow(&spacerItem);
    okButton = DialogForm::Button(AboutDlg, "okButton");
    hboxLayout->addWidget(okButton);
    verticalLayout->addLayout(hboxLayout);

    // Texts are set here because the constructor reads the label right after setupUi, and the
    // label must already hold the version line it replaces.
    retranslateUi(AboutDlg);
    QObject::connect(okButton, SIGNAL(clicked()), AboutDlg, SLOT(accept()));
}

void Ui_AboutDlg::retranslateUi(QDialog* AboutDlg)
{
    AboutDlg->setWindowTitle(QCoreApplication::translate("AboutDlg", "About", nullptr));
    LogoArea->setText(QString());
    label->setText(QCoreApplication::translate(
        "AboutDlg",
        "<html><head/><body><p><span style=\" font-size:10pt; line-height:150%;\">Tavrin Configuration Utility</span>"
        "<br/><span style=\" font-size:8pt; line-height:150%;\">Version 1.0</span></p>"
        "<p>Tavrin VR LLC<br/>Support: support@tavrin-vr.example<br/>https://www.tavrin-vr.example<br/></p>"
        "</body></html>",
        nullptr));
    okButton->setText(QCoreApplication::translate("AboutDlg", "OK", nullptr));
}

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    ui.setupUi(this);

    char version[128];
    std::snprintf(version, sizeof(version), "Version %s (SDK %s)", AppVersion, SDKVersion);
    QString title = ui.label->text();
    // The match is on the exact, case-sensitive text "Version 1.0". A translation that words that
    // line differently is left as it is.
    title.replace(QStringLiteral("Version 1.0"), QString::fromLatin1(version), Qt::CaseSensitive);
    ui.label->setText(title);

    TAV::Array<TAV::String> cards;
    TAV::GetGraphicsCardList(cards);
    const bool connected = TAV::Service::NetClient::GetInstance()->IsConnected(false, false);
    ui.VersionText->setPlainText(SystemText(cards, TAV::GetProcessorInfo(), connected));
}

// Joins the card names with blank lines, adds a blank line and the processor, then one line on the
// connection. Cards A and B with processor P give A, blank line, B, blank line, P, then the
// sentence. With no cards the text starts with the blank line.
QString AboutDlg::SystemText(const TAV::Array<TAV::String>& cards, const TAV::String& processor, bool connected)
{
    QString text;
    for (int i = 0; i < int(cards.GetSize()); ++i)
    {
        if (i > 0)
            text += QStringLiteral("\n\n");
        text += QString::fromUtf8(cards[i].ToCStr());
    }
    text += QStringLiteral("\n\n");
    text += QString::fromUtf8(processor.ToCStr());
    text += QStringLiteral("\n");
    text += connected ? QStringLiteral("Connected to TAVService server.")
                      : QStringLiteral("Not connected to TAVService server: Is the server not running?");
    return text;
}
