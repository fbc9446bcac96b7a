#pragma once
// The "About" box: the maker's logo, the utility's and the SDK's versions,
// the maker's details, and the machine's graphics cards, processor and
// service connection.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_String.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

class Ui_AboutDlg
{
public:
    QVBoxLayout* verticalLayout;
    QLabel* LogoArea;
    QLabel* label;
    QTextEdit* VersionText;
    QHBoxLayout* hboxLayout;
    QSpacerItem* spacerItem;
    QPushButton* okButton;

    void setupUi(QDialog* AboutDlg);
    void retranslateUi(QDialog* AboutDlg);
};

namespace Ui {
class AboutDlg : public Ui_AboutDlg {};
}

class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget* parent = nullptr);

    // The text of VersionText for these cards, processor and connection state.
    static QString SystemText(const TAV::Array<TAV::String>& cards, const TAV::String& processor, bool connected);

    Ui::AboutDlg ui;
};
