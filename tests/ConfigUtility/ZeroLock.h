#pragma once
// The cross-process lock Qt keeps beside a keyed shared-memory segment (a
// System V semaphore keyed by ftok of a "qipc_systemsem_" file in the temp
// folder), held at 0 as a lost race in Qt's own set-up leaves it: whoever
// waits on it waits for ever.
//
// Where no lock exists, a key file and a new semaphore are planted and both
// removed again. Where one exists (a segment made by this test), it is held
// at 0 and given back its 1.

#include <QCryptographicHash>
#include <QDir>
#include <QString>

#include <string>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace AppTest {

class ZeroLock
{
public:
    explicit ZeroLock(const QString& key) : File(KeyFileName(key))
    {
        const int fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            HoldExisting();
            return;
        }
        ::close(fd);
        MadeFile = true;
        // ftok keeps 16 bits of the inode: a key taken by someone else's
        // semaphore is not ours to zero, so the file is made anew.
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            SemId = ::semget(::ftok(File.c_str(), 'Q'), 1, IPC_CREAT | IPC_EXCL | 0600);
            if (SemId >= 0)
                break;
            ::unlink(File.c_str());
            const int again = ::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (again >= 0)
                ::close(again);
        }
        MadeSemaphore = SemId >= 0;
        if (MadeSemaphore)
            ::semctl(SemId, 0, SETVAL, 0);
    }

    ~ZeroLock()
    {
        if (MadeSemaphore)
            ::semctl(SemId, 0, IPC_RMID);
        else if (SemId >= 0)
            ::semctl(SemId, 0, SETVAL, 1);
        if (MadeFile)
            ::unlink(File.c_str());
    }

    ZeroLock(const ZeroLock&) = delete;
    ZeroLock& operator=(const ZeroLock&) = delete;

    bool IsHeld() const { return SemId >= 0 && Value() == 0; }
    int Value() const { return SemId >= 0 ? ::semctl(SemId, 0, GETVAL) : -1; }

    // Qt's name for the key's lock file: the key's letters and its SHA-1.
    static std::string KeyFileName(const QString& key)
    {
        QString name = QStringLiteral("qipc_systemsem_");
        for (QChar c : key)
            if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
                name += c;
        name += QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
        return (QDir::tempPath() + QLatin1Char('/') + name).toStdString();
    }

private:
    void HoldExisting()
    {
        SemId = ::semget(::ftok(File.c_str(), 'Q'), 1, 0);
        if (SemId >= 0)
            ::semctl(SemId, 0, SETVAL, 0);
    }

    std::string File;
    int SemId = -1;
    bool MadeFile = false;
    bool MadeSemaphore = false;
};

} // namespace AppTest
