#pragma once
// Pieces the forms of the utility's windows and dialogs share.

#include <QHBoxLayout>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>

class QDialog;
class QWidget;

namespace DialogForm {

// The object name (only when the dialog has none yet), the initial size and
// the program's window icon.
void Begin(QDialog* dialog, const char* name, int width, int height);

// A policy without stretch that keeps the widget's height-for-width.
QSizePolicy Policy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical, QWidget* widget);

// The row "hboxLayout" at the foot of a dialog: spacing 6, no margins and a
// 131 x 31 expanding spacer that pushes the buttons added after it right.
QHBoxLayout* ButtonRow(QSpacerItem** spacer);

QPushButton* Button(QWidget* parent, const char* name);

} // namespace DialogForm
