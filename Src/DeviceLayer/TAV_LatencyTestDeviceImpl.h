/*
 * Declares the latency tester's public interface, the decoders for its four input reports, the
 * messages built from them, and the HID-backed implementation with its create descriptor and
 * factory. Each report struct checks the id and the minimum length of a raw input report before it
 * fills its own fields. The public Set and Get calls of LatencyTestDeviceImpl go through Dispatch,
 * which takes a pointer to one of the private lower-case transfer methods together with its
 * argument, and those methods move feature-report buffers through Transfer. The create descriptor
 * builds LatencyTestDeviceImpl instances and matches HID nodes by path and serial, while the
 * factory enumerates and detects devices by vendor and product id.
 */
#pragma once
// The latency tester: a small HID device that measures display latency by
// colour. Configured by feature reports 5, 7, 8 and 9; reports samples and
// test events as input reports 1 to 4, which become messages 768 to 771.

#include "DeviceLayer/TAV_HIDDeviceImpl.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Color.h"

namespace TAV {

struct LatencyTestConfiguration
{
    Color Threshold; // alpha is not sent
    bool SendSamples;

    // By default the threshold components are 128, 128 and 128 with alpha 255, and samples are
    // off.
    LatencyTestConfiguration(const Color& threshold = Color(128, 128, 128, 255), bool sendSamples = false)
        : Threshold(threshold), SendSamples(sendSamples) {}
};

struct LatencyTestDisplay
{
    UInt8 Mode;
    UInt32 Value;

    LatencyTestDisplay(UInt8 mode = 0, UInt32 value = 0) : Mode(mode), Value(value) {}
};

class LatencyTestInfo : public DeviceInfo
{
public:
    LatencyTestInfo() : DeviceInfo(Device_LatencyTester), VendorId(0), ProductId(0) {}

    UInt16 VendorId;
    UInt16 ProductId;
};

// ---- input report decoders: Result is the report id when decoded, 256
// when the id differs, 257 when the report is shorter than its layout.

enum LatencyTestDecodeResult
{
    // Both values lie above 255, so they can never be confused with a one-byte report id returned
    // on success.
    LatencyTestDecode_WrongId = 256,
    LatencyTestDecode_TooShort = 257,
};

struct LatencyTestSamplesReport
{
    // A report shorter than 64 bytes yields TooShort; Samples has room for exactly MaxSamples
    // colours, and SampleCount never exceeds that.
    enum { ReportId = 1, MinLength = 64, MaxSamples = 20 };
    // Result stays 0 until Decode runs, and 0 differs from all three outcomes (ids 1 to 4, 256 and
    // 257), so an undecoded report can be told apart.
    int Result = 0;
    UInt8 SampleCount = 0; // held to what the report can carry
    UInt16 Word2 = 0;
    Color Samples[MaxSamples];

    int Decode(const UInt8* data, UInt32 length);
};

struct LatencyTestColorDetectedReport
{
    enum { ReportId = 2, MinLength = 13 };
    int Result = 0;
    UInt16 Word1 = 0;
    UInt16 Word3 = 0;
    UInt16 Elapsed = 0;
    Color DetectedValue;
    Color TargetValue;

    int Decode(const UInt8* data, UInt32 length);
};

struct LatencyTestStartedReport
{
    enum { ReportId = 3, MinLength = 8 };
    int Result = 0;
    UInt16 Word1 = 0;
    UInt16 Word3 = 0;
    Color TargetValue;

    int Decode(const UInt8* data, UInt32 length);
};

struct LatencyTestButtonReport
{
    enum { ReportId = 4, MinLength = 5 };
    int Result = 0;
    UInt16 Word1 = 0;
    UInt16 Word3 = 0;

    int Decode(const UInt8* data, UInt32 length);
};

// ---- messages

struct MessageLatencyTestSamples : public Message
{
    Array<Color> Samples;
    explicit MessageLatencyTestSamples(DeviceBase* device) : Message(Message_LatencyTestSamples, device) {}
};

struct MessageLatencyTestColorDetected : public Message
{
    UInt16 Elapsed;
    Color DetectedValue;
    Color TargetValue;
    explicit MessageLatencyTestColorDetected(DeviceBase* device)
        : Message(Message_LatencyTestColorDetected, device), Elapsed(0) {}
};

struct MessageLatencyTestStarted : public Message
{
    Color TargetValue;
    explicit MessageLatencyTestStarted(DeviceBase* device) : Message(Message_LatencyTestStarted, device) {}
};

// ---- device

class LatencyTestDevice : public HIDDeviceBase, public DeviceBase
{
public:
    // It agrees with what GetType returns, so enumeration by type and the type reported by an
    // instance are the same.
    static const DeviceType EnumDeviceType = Device_LatencyTester;
    enum { ProductId = 0x0101 };

    DeviceType GetType() const override { return Device_LatencyTester; }

    // With wait: the transfer's result. Without: true once queued.
    virtual bool SetConfiguration(const LatencyTestConfiguration& configuration, bool waitFlag = false) = 0;
    virtual bool GetConfiguration(LatencyTestConfiguration* configuration) = 0;
    virtual bool SetCalibrate(const Color& calibrationColor, bool waitFlag = false) = 0;
    virtual bool SetStartTest(const Color& targetColor, bool waitFlag = false) = 0;
    virtual bool SetDisplay(const LatencyTestDisplay& display, bool waitFlag = false) = 0;

    // Converts from the class with two bases to its DeviceBase part, which is the base the
    // messages take as their device.
    virtual DeviceBase* GetDeviceBase() { return this; }
};

class LatencyTestDeviceCreateDesc;

class LatencyTestDeviceImpl : public HIDDeviceImpl<LatencyTestDevice>
{
public:
    explicit LatencyTestDeviceImpl(LatencyTestDeviceCreateDesc* createDesc);

    bool Initialize(DeviceBase* parent) override;
    void Shutdown() override;
    void OnInputReport(UInt8* data, UInt32 length) override;

    bool SetConfiguration(const LatencyTestConfiguration& configuration, bool waitFlag = false) override;
    bool GetConfiguration(LatencyTestConfiguration* configuration) override;
    bool SetCalibrate(const Color& calibrationColor, bool waitFlag = false) override;
    bool SetStartTest(const Color& targetColor, bool waitFlag = false) override;
    bool SetDisplay(const LatencyTestDisplay& display, bool waitFlag = false) override;

private:
    // The transfers themselves, on the manager thread.
    bool setConfiguration(const LatencyTestConfiguration& configuration);
    bool getConfiguration(LatencyTestConfiguration* configuration);
    bool setCalibrate(const Color& calibrationColor);
    bool setStartTest(const Color& targetColor);
    bool setDisplay(const LatencyTestDisplay& display);

    // std::decay_t removes the reference and const from fn's parameter type: for setCalibrate, A
    // is const Color& and the argument is const Color&; for getConfiguration, A is
    // LatencyTestConfiguration*, so one template serves setters and the getter alike.
    template <class A>
    bool Dispatch(bool (LatencyTestDeviceImpl::*fn)(A), const std::decay_t<A>& argument, bool waitFlag);

    bool Transfer(bool set, UInt8* buffer, UInt32 length);
};

class LatencyTestDeviceCreateDesc : public HIDDeviceCreateDesc
{
public:
    LatencyTestDeviceCreateDesc(DeviceFactory* factory, const HIDDeviceDesc& hidDesc)
        : HIDDeviceCreateDesc(factory, Device_LatencyTester, hidDesc) {}

    // Copies through the protected copy constructor, so the clone keeps the same HID description
    // and factory.
    DeviceCreateDesc* Clone() const override { return new LatencyTestDeviceCreateDesc(*this); }
    DeviceBase* NewDeviceInstance() override { return new LatencyTestDeviceImpl(this); }
    bool GetDeviceInfo(DeviceInfo* info) const override;
    MatchResult MatchDevice(const DeviceCreateDesc& other, DeviceCreateDesc** pcandidate) const override;
    // Identity is path plus serial; the vendor and product check belongs to the factory's
    // MatchVendorProduct.
    bool MatchHIDDevice(const HIDDeviceDesc& hidDesc) const override { return MatchPathAndSerial(hidDesc); }

protected:
    // Protected so that copies are made only through Clone or by derived classes.
    LatencyTestDeviceCreateDesc(const LatencyTestDeviceCreateDesc& other) = default;
};

class LatencyTestDeviceFactory : public DeviceFactory
{
public:
    // Shared single instance; DeviceManager::Create registers it with each new manager.
    static LatencyTestDeviceFactory& GetInstance();

    void EnumerateDevices(EnumerateVisitor& visitor) override;
    bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) const override;
    bool DetectHIDDevice(DeviceManager* manager, const HIDDeviceDesc& desc) override;
};

} // namespace TAV
