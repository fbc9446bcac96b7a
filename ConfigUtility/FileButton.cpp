#include "FileButton.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

FileButton::FileButton(const QString& filePath, QWidget* parent)
    : QPushButton(parent), path(filePath)
{
    setIcon(QIcon(QStringLiteral(":/TavrinAssets/Folder.png")));
    setFlat(true);
    connect(this, SIGNAL(clicked()), this, SLOT(openFileDir()));
}

QString FileButton::FolderPath() const
{
    return QFileInfo(path).absolutePath();
}

void FileButton::openFileDir()
{
    // A local-file URL: a plain path given to QUrl would have no scheme.
    QDesktopServices::openUrl(QUrl::fromLocalFile(FolderPath()));
}
