/*
 * Small helpers that build the repeated parts of the utility's dialog forms: the name, size and
 * icon setup, a stretch-free size policy, the button row at the foot and a named push button.
 * Callers add what these return to their own layouts.
 */
#include "DialogForm.h"

#include <QDialog>
#include <QIcon>

namespace DialogForm {

void Begin(QDialog* dialog, const char* name, int width, int height)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QString::fromLatin1(name));
    dialog->resize(width, height);
    QIcon icon;
    icon.addFile(QStringLiteral(":/TavrinAssets/Tavrin16.png"), QSize(), QIcon::Normal, QIcon::Off);
    dialog->setWindowIcon(icon);
}

QSizePolicy Policy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical, QWidget* widget)
{
    QSizePolicy policy(horizontal, vertical);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // Copied from the widget's current policy, so replacing the policy does not drop a
    // height-for-width layout.
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    return policy;
}

QHBoxLayout* ButtonRow(QSpacerItem** spacer)
{
    QHBoxLayout* row = new QHBoxLayout();
    row->setSpacing(6);
    row->setContentsMargins(0, 0, 0, 0);
    row->setObjectName(QStringLiteral("hboxLayout"));
    *spacer = new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addItem(*spacer);
    return row;
}

QPushButton* Button(QWidget* parent, const char* name)
{
    QPushButton* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace DialogForm
