#pragma once
// A flat icon button that opens the folder holding one file.

#include <QPushButton>
#include <QString>

class FileButton : public QPushButton
{
    Q_OBJECT

public:
    FileButton(const QString& path, QWidget* parent = nullptr);

    const QString& GetPath() const { return path; }
    // The absolute path of the folder that holds the file.
    QString FolderPath() const;

public slots:
    void openFileDir();

private:
    const QString path;
};
