#pragma once
// The window-request segment as the process that makes it sees it: created
// under a key, its first byte (the request) read and set in one step each,
// without the segment's lock, which a test may hold at 0 (ZeroLock.h).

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

    char Flag() { return __atomic_load_n(static_cast<char*>(Segment.data()), __ATOMIC_ACQUIRE); }
    void SetFlag(char value) { __atomic_store_n(static_cast<char*>(Segment.data()), value, __ATOMIC_RELEASE); }

private:
    QSharedMemory Segment;
};

} // namespace AppTest
