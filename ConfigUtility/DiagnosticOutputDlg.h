/*
 * Declares the log dialog and the form it builds. Ui_DiagnosticOutputDlg holds the pointers that
 * setupUi fills, and Ui::DiagnosticOutputDlg is the name the dialog uses for it. The dialog
 * creates one form in its constructor and deletes it in its destructor.
 */
#pragma once
// Shows a written diagnostic log: the file's text, selectable and copyable.

#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

class Ui_DiagnosticOutputDlg
{
public:
    QVBoxLayout* verticalLayout;
    QPlainTextEdit* plainTextEdit;
    QHBoxLayout* horizontalLayout;
    QSpacerItem* horizontalSpacer;
    QPushButton* pushButton;
    QPushButton* pushButton_2;
    QPushButton* pushButton_3;
    QSpacerItem* horizontalSpacer_2;

    void setupUi(QDialog* DiagnosticOutputDlg);
    void retranslateUi(QDialog* DiagnosticOutputDlg);
};

namespace Ui {
class DiagnosticOutputDlg : public Ui_DiagnosticOutputDlg {};
}

class DiagnosticOutputDlg : public QDialog
{
    Q_OBJECT

public:
    DiagnosticOutputDlg(QWidget* parent, const QString& path);
    ~DiagnosticOutputDlg() override;

    Ui::DiagnosticOutputDlg* ui;
};
