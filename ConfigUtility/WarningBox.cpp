/*
 * Builds the warning banner's widgets in code and gives it a small text, colour and button
 * interface. setupUi lays out one row, left to right: an expanding spacer, a red "!" mark, the
 * word-wrapped message, a second spacer, a container with its own zero-margin row for extra
 * buttons, and a flat close button. retranslateUi then fills in placeholder texts. WarningBox runs
 * setupUi in its constructor, so every ui pointer is set before SetMessage, GetMessage or
 * AddButton can run. A click on the close button both hides the frame and, through
 * XButtonTriggered, emits closeButtonPressed.
 */
#include "WarningBox.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

void Ui_WarningBox::setupUi(QFrame* box)
{
    // A name the caller already gave the frame is kept; only an unnamed frame gets the default.
    if (box->objectName().isEmpty())
        box->setObjectName(QStringLiteral("WarningBox"));
    box->resize(179, 30);
    // The banner takes the width it is given; only its height follows the text.
    QSizePolicy boxPolicy = box->sizePolicy();
    boxPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    box->setSizePolicy(boxPolicy);
    QIcon icon;
    icon.addFile(QStringLiteral(":/TavrinAssets/Tavrin16.png"), QSize(), QIcon::Normal, QIcon::Off);
    box->setWindowIcon(icon);
    box->setAutoFillBackground(true);
    box->setStyleSheet(QString());

    horizontalLayout = new QHBoxLayout(box);
    horizontalLayout->setSpacing(3);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(3, 3, 3, 3);

    // With one expanding spacer on each side, the mark and message sit centred in the width left
    // over by the buttons.
    horizontalSpacer = new QSpacerItem(6, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    label_5 = new QLabel(box);
    label_5->setObjectName(QStringLiteral("label_5"));
    QFont font;
    font.setPointSize(12);
    label_5->setFont(font);
    label_5->setStyleSheet(QStringLiteral("color: red"));
    horizontalLayout->addWidget(label_5);

    WarningText = new QLabel(box);
    WarningText->setObjectName(QStringLiteral("WarningText"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(WarningText->sizePolicy().hasHeightForWidth());
    WarningText->setSizePolicy(policy);
    // A long message (a failed save names the file and the reason) wraps
    // at the width the window gives it instead of widening the window.
    WarningText->setWordWrap(true);
    horizontalLayout->addWidget(WarningText);

    horizontalSpacer_2 = new QSpacerItem(6, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_2);

    // AddButton puts extra buttons in this container, so they sit together between the message and
    // the close button with no gaps.
    buttons = new QWidget(box);
    buttons->setObjectName(QStringLiteral("buttons"));
    horizontalLayout_2 = new QHBoxLayout(buttons);
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(buttons);

    pushButton = new QPushButton(box);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setStyleSheet(QString());
    QIcon closeIcon;
    closeIcon.addFile(QStringLiteral(":/TavrinAssets/CloseLogo.png"), QSize(), QIcon::Normal, QIcon::Off);
    pushButton->setIcon(closeIcon);
    pushButton->setFlat(true);
    horizontalLayout->addWidget(pushButton);

    retranslateUi(box);
    // XButtonTriggered closes and then emits closeButtonPressed, so owners can tell a user's
    // dismissal from a close() made in code, which emits nothing.
    QObject::connect(pushButton, SIGNAL(clicked()), box, SLOT(close()));
    QObject::connect(pushButton, SIGNAL(clicked()), box, SLOT(XButtonTriggered()));
    // This links any slot named on_<object>_<signal> to the children named above, which is why
    // each child gets an object name.
    QMetaObject::connectSlotsByName(box);
}

void Ui_WarningBox::retranslateUi(QFrame* box)
{
    box->setWindowTitle(QCoreApplication::translate("WarningBox", "Form", nullptr));
    label_5->setText(QCoreApplication::translate("WarningBox", "!", nullptr));
    // Placeholder only; SetMessage puts the real message here.
    WarningText->setText(QCoreApplication::translate("WarningBox", "Error Text", nullptr));
    // The close button shows its icon and no text.
    pushButton->setText(QString());
}

WarningBox::WarningBox(QWidget* parent)
    : QFrame(parent, Qt::WindowFlags())
{
    ui.setupUi(this);
}

void WarningBox::SetMessage(const QString& text, const QColor& colour)
{
    // QString() is null and keeps the text, while QStringLiteral("") is empty but not null and
    // clears it; SetMessage(QString(), Qt::red) only recolours.
    if (!text.isNull())
        ui.WarningText->setText(text);
    if (colour.isValid())
        setStyleSheet(QStringLiteral("background:") + colour.toRgb().name());
}

QString WarningBox::GetMessage() const
{
    return ui.WarningText->text();
}

void WarningBox::XButtonTriggered()
{
    // The banner is already hidden when handlers of closeButtonPressed run.
    close();
    emit closeButtonPressed();
}

void WarningBox::AddButton(QPushButton* button)
{
    // The layout reparents the button into the buttons container.
    ui.horizontalLayout_2->addWidget(button);
}

QPushButton* WarningBox::AddButton(const QIcon& icon)
{
    // An icon-only button; the layout moves it from the box into the buttons container.
    QPushButton* button = new QPushButton(icon, QString(), this);
    // Sharing the close button's style and flatness makes added buttons look like it.
    button->setStyle(ui.pushButton->style());
    button->setFlat(true);
    AddButton(button);
    return button;
}

QPushButton* WarningBox::AddButton(const QString& icon)
{
    // The string is taken as the icon's file name, such as a ":/" resource path.
    return AddButton(QIcon(icon));
}
