#pragma once
// The window-request segment as the process that makes it sees it: created
// under a key, its first byte (the request) read and set under its lock.

#include <QSharedMemory>
#include <QString>

#include <string>

namespace AppTest {

class RequestSegment
{
public:
    explicit RequestSegment(const QString& key) : Segment(key) {}
    ~RequestSegment() { Segment.detach(); }
    RequestSegment(const RequestSegment&) = delete;
    RequestSegment& operator=(const RequestSegment&) = delete;

    bool Create() { return Segment.create(16); }
    std::string Error() const { return Segment.errorString().toStdString(); }

    char Flag()
    {
        Segment.lock();
        const char value = static_cast<const char*>(Segment.constData())[0];
        Segment.unlock();
        return value;
    }
    void SetFlag(char value)
    {
        Segment.lock();
        static_cast<char*>(Segment.data())[0] = value;
        Segment.unlock();
    }

private:
    QSharedMemory Segment;
};

} // namespace AppTest
