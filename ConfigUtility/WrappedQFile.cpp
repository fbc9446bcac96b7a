/*
 * Adapts a QFile to the TAV::File interface. The constructor opens the path read-only, and each
 * method defined here forwards to that QFile. The int versions narrow Qt's 64-bit positions and
 * sizes. Because Qt opens ":/" paths from its resources, loaders that read a TAV::File can take
 * data from the program's resources.
 */
#include "WrappedQFile.h"

#include <QFile>

WrappedQFile::WrappedQFile(const QString& path) : File(new QFile(path))
{
    // Whether the open worked is not recorded here; it shows only in what later reads return.
    File->open(QIODevice::ReadOnly);
}

WrappedQFile::~WrappedQFile()
{
    delete File;
}

bool WrappedQFile::IsWritable()
{
    return File->isWritable();
}

int WrappedQFile::Tell()
{
    return int(File->pos());
}

TAV::SInt64 WrappedQFile::Tell64()
{
    return File->pos();
}

int WrappedQFile::GetLength()
{
    return int(File->size());
}

TAV::SInt64 WrappedQFile::GetLength64()
{
    return File->size();
}

int WrappedQFile::Write(const TAV::UInt8* data, int count)
{
    return int(File->write(reinterpret_cast<const char*>(data), count));
}

int WrappedQFile::Read(TAV::UInt8* buffer, int count)
{
    return int(File->read(reinterpret_cast<char*>(buffer), count));
}

int WrappedQFile::Skip(int count)
{
    const qint64 start = File->pos();
    File->seek(start + count);
    // This reports the distance actually moved, measured after the seek; for example, a skip of 5
    // from position 10 gives 5.
    return int(File->pos() - start);
}

int WrappedQFile::BytesAvailable()
{
    return int(File->bytesAvailable());
}

bool WrappedQFile::Flush()
{
    return File->flush();
}

int WrappedQFile::Seek(int offset, int origin)
{
    // The work is done in 64 bits and only the resulting position is narrowed.
    return int(Seek64(offset, origin));
}

TAV::SInt64 WrappedQFile::Seek64(TAV::SInt64 offset, int origin)
{
    // An unknown origin moves nothing and only reports the position. Seek_End with offset -4 on a
    // 100-byte file lands at 96.
    switch (origin) {
    case Seek_Set:
        File->seek(offset);
        break;
    case Seek_Cur:
        File->seek(File->pos() + offset);
        break;
    case Seek_End:
        File->seek(File->size() + offset);
        break;
    default:
        break;
    }
    return File->pos();
}

bool WrappedQFile::Close()
{
    File->close();
    // Success is reported whatever state the file was in.
    return true;
}
