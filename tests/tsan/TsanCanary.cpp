// Check that tests/tsan.supp cannot hide a race of ours that runs beneath Qt:
// a worker thread and a slot on the main thread write the same memory with
// nothing ordering them, so ThreadSanitizer must report it under the suite's
// options; scripts/test-tsan.sh fails when it does not.
//   timer   the slot is called by a QTimer and writes a global of ours
//   queued  the slot is delivered as a posted event and writes a byte of a
//           buffer that Qt allocated

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

int TsanCanaryValue = 0;

class TsanCanarySlots : public QObject
{
    Q_OBJECT
public:
    explicit TsanCanarySlots(char* bytes) : Bytes(bytes) {}

public slots:
    void WriteValueOnTimer()
    {
        TsanCanaryValue = 2;
        QCoreApplication::quit();
    }
    void WriteBufferQueued()
    {
        Bytes[0] = 'q';
        QCoreApplication::quit();
    }

private:
    char* Bytes;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool queued = argc > 1 && std::strcmp(argv[1], "queued") == 0;
    if (argc > 1 && !queued && std::strcmp(argv[1], "timer") != 0) {
        std::fprintf(stderr, "usage: %s [timer|queued]\n", argv[0]);
        return 2;
    }
    QByteArray buffer(16, 'a');
    TsanCanarySlots receiver(buffer.data());

    // The worker writes first and the main thread waits for it with relaxed
    // loads, which order nothing: the slot's write is then the one reported,
    // with its own stack beneath Qt's frames.
    std::atomic<bool> written{false};
    char* bytes = buffer.data();
    std::thread worker([queued, bytes, &written] {
        if (queued)
            bytes[0] = 'w';
        else
            TsanCanaryValue = 1;
        written.store(true, std::memory_order_relaxed);
    });
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::yield();

    if (queued)
        QMetaObject::invokeMethod(&receiver, "WriteBufferQueued", Qt::QueuedConnection);
    else
        QTimer::singleShot(10, &receiver, &TsanCanarySlots::WriteValueOnTimer);
    app.exec();
    worker.join();

    std::printf("canary finished without a race report (%d %c)\n", TsanCanaryValue, buffer.at(0));
    return 0;
}

#include "TsanCanary.moc"
