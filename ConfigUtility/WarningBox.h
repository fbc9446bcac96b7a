#pragma once
// A coloured banner with a warning mark, a message, optional extra buttons
// and a close button. Closing hides it; its parent deletes it.

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QWidget;

class Ui_WarningBox
{
public:
    QHBoxLayout* horizontalLayout;
    QSpacerItem* horizontalSpacer;
    QLabel*      label_5;
    QLabel*      WarningText;
    QSpacerItem* horizontalSpacer_2;
    QWidget*     buttons;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* pushButton;

    void setupUi(QFrame* box);
    void retranslateUi(QFrame* box);
};

class WarningBox : public QFrame
{
    Q_OBJECT

public:
    explicit WarningBox(QWidget* parent = nullptr);

    // A null text keeps the current message (an empty one clears it); an
    // invalid colour keeps the current background.
    void SetMessage(const QString& text, const QColor& colour = QColor());

    QString GetMessage() const;
    QWidget* GetButtons() const { return ui.buttons; }
    QPushButton* GetCloseButton() const { return ui.pushButton; }

signals:
    void closeButtonPressed();

public slots:
    void XButtonTriggered();
    void AddButton(QPushButton* button);
    QPushButton* AddButton(const QIcon& icon);
    QPushButton* AddButton(const QString& icon);

private:
    Ui_WarningBox ui;
};
