/*
 * Each button keeps one article number and builds its link by appending that number, in decimal,
 * to one base address shared by every button; a click hands the link to the desktop's URL handler.
 */
#include "KBButton.h"

#include <QDesktopServices>
#include <QIcon>
#include <QUrl>

namespace {
// A function-local static, so a change also reaches buttons made earlier.
QString& BaseAddress()
{
    static QString address = QStringLiteral("https://support.tavrinvr.com/kb/article/");
    return address;
}
}

KBButton::KBButton(quint32 articleNumber, QWidget* parent)
    : QPushButton(parent), article(articleNumber)
{
    setIcon(QIcon(QStringLiteral(":/TavrinAssets/KB.png")));
    setFlat(true);
    connect(this, SIGNAL(clicked()), this, SLOT(openKB()));
}

QString KBButton::ArticleBaseAddress()
{
    return BaseAddress();
}

void KBButton::SetArticleBaseAddress(const QString& address)
{
    BaseAddress() = address;
}

QString KBButton::ArticleAddress() const
{
    return BaseAddress() + QString::number(article);
}

void KBButton::openKB()
{
    QDesktopServices::openUrl(QUrl(ArticleAddress()));
}
