// The output folder the build-time picture tools write into: taken from the
// command line, and PNG files saved there.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

namespace AssetOutput {

inline QString& Folder()
{
    static QString folder;
    return folder;
}

inline QString PathOf(const char* name)
{
    return Folder() + "/" + name;
}

// The one argument is an existing folder; otherwise says why and returns false.
inline bool TakeFolder(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return false;
    }
    Folder() = QString::fromLocal8Bit(argv[1]);
    if (!QDir(Folder()).exists())
    {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return false;
    }
    return true;
}

inline bool SavePng(const QImage& image, const char* name)
{
    const QString path = PathOf(name);
    if (!image.save(path, "PNG"))
    {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace AssetOutput
