/*
 * Drives a latency tester over HID. Four small parsers decode incoming input reports, and the
 * first one that recognises its report id is turned into a message on the device's emitter. The
 * factory singleton finds matching hidraw devices through the manager's HID device manager and
 * hands each one to the visitor as a temporary descriptor, or adds one under the manager lock when
 * a device is detected. Outgoing requests build fixed-layout feature reports whose first byte is
 * the report id. The public setters queue the lower-case workers onto the manager thread, where
 * Transfer makes the HID call.
 */
#include "DeviceLayer/TAV_LatencyTestDeviceImpl.h"

#include "Foundation/TAV_Log.h"

#include <cstring>

namespace TAV {

namespace {

inline UInt16 Decode16(const UInt8* b) { return UInt16(b[0] | (b[1] << 8)); }
inline Color DecodeColor(const UInt8* b) { return Color(b[0], b[1], b[2], 255); }

// Returns the failure code it also stores in Result, or 0 when byte 0 is the report's id and the
// buffer reaches MinLength; each decoder treats nonzero as failure and returns Result.
template <class R>
int Check(const UInt8* data, UInt32 length, R& report)
{
    if (!data || length == 0 || data[0] != R::ReportId)
        return report.Result = LatencyTestDecode_WrongId;
    if (length < UInt32(R::MinLength))
        return report.Result = LatencyTestDecode_TooShort;
    return 0;
}

} // namespace

// ---- decoders

int LatencyTestSamplesReport::Decode(const UInt8* data, UInt32 length)
{
    if (Check(data, length, *this))
        return Result;
    // Samples are three bytes each after a four-byte prefix, and the count in byte 1 is clamped to
    // what fits and to MaxSamples. Example: length 34 fits (34 - 4) / 3 = 10 samples, so a claimed
    // count of 12 becomes 10.
    UInt32 fits = (length - 4) / 3;
    if (fits > MaxSamples)
        fits = MaxSamples;
    SampleCount = data[1] > fits ? UInt8(fits) : data[1];
    Word2 = Decode16(data + 2);
    for (UInt32 i = 0; i < SampleCount; i++)
        Samples[i] = DecodeColor(data + 4 + 3 * i);
    return Result = ReportId;
}

int LatencyTestColorDetectedReport::Decode(const UInt8* data, UInt32 length)
{
    if (Check(data, length, *this))
        return Result;
    // Layout: two words at offsets 1 and 3, the elapsed word at 5, then two RGB triples at 7 and
    // 10; both colours get alpha 255.
    Word1 = Decode16(data + 1);
    Word3 = Decode16(data + 3);
    Elapsed = Decode16(data + 5);
    DetectedValue = DecodeColor(data + 7);
    TargetValue = DecodeColor(data + 10);
    return Result = ReportId;
}

int LatencyTestStartedReport::Decode(const UInt8* data, UInt32 length)
{
    if (Check(data, length, *this))
        return Result;
    Word1 = Decode16(data + 1);
    Word3 = Decode16(data + 3);
    TargetValue = DecodeColor(data + 5);
    return Result = ReportId;
}

int LatencyTestButtonReport::Decode(const UInt8* data, UInt32 length)
{
    if (Check(data, length, *this))
        return Result;
    Word1 = Decode16(data + 1);
    Word3 = Decode16(data + 3);
    return Result = ReportId;
}

// ---- factory

LatencyTestDeviceFactory& LatencyTestDeviceFactory::GetInstance()
{
    // Function-local static, so one factory exists for the process.
    static LatencyTestDeviceFactory instance;
    return instance;
}

bool LatencyTestDeviceFactory::MatchVendorProduct(UInt16 vendorId, UInt16 productId) const
{
    return vendorId == Device_VendorId && productId == LatencyTestDevice::ProductId;
}

namespace {

class LatencyTestEnumerator : public HIDEnumerateVisitor
{
public:
    LatencyTestEnumerator(LatencyTestDeviceFactory* factory, DeviceFactory::EnumerateVisitor& visitor)
        : Factory(factory), Visitor(visitor) {}

    // Forwards to the factory, so only its vendor and product reach Visit.
    bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) override
    {
        return Factory->MatchVendorProduct(vendorId, productId);
    }
    void Visit(const HIDDeviceDesc& desc) override
    {
        // The descriptor lives only for this call; a visitor that keeps it must copy it.
        LatencyTestDeviceCreateDesc createDesc(Factory, desc);
        Visitor.Visit(createDesc);
    }

private:
    LatencyTestDeviceFactory* Factory;
    DeviceFactory::EnumerateVisitor& Visitor;
};

} // namespace

void LatencyTestDeviceFactory::EnumerateDevices(EnumerateVisitor& visitor)
{
    // With no manager or no HID manager nothing is enumerated and the visitor is never called.
    HIDDeviceManager* hid = pManager ? pManager->GetHIDDeviceManager() : nullptr;
    if (!hid)
        return;
    LatencyTestEnumerator enumerator(this, visitor);
    hid->Enumerate(&enumerator);
}

bool LatencyTestDeviceFactory::DetectHIDDevice(DeviceManager* manager, const HIDDeviceDesc& desc)
{
    if (!manager || !MatchVendorProduct(desc.VendorId, desc.ProductId))
        return false;
    LatencyTestDeviceCreateDesc createDesc(this, desc);
    // AddDeviceLocked needs the manager lock, so callers of this method must hold it; a non-empty
    // handle counts as detected.
    return !static_cast<DeviceManagerImpl*>(manager)->AddDeviceLocked(createDesc).IsEmpty();
}

// ---- descriptor

bool LatencyTestDeviceCreateDesc::GetDeviceInfo(DeviceInfo* info) const
{
    // Accepts the plain info class or the latency-tester one; any other class is refused and info
    // is left untouched.
    if (!info || (info->InfoClassType != Device_None && info->InfoClassType != Device_LatencyTester))
        return false;
    info->Type = Device_LatencyTester;
    info->ProductName = HIDDesc.Product;
    info->Manufacturer = HIDDesc.Manufacturer;
    info->Version = HIDDesc.VersionNumber;
    // Only when the caller asked for the latency-tester class is info treated as a LatencyTestInfo
    // and given vendor and product.
    if (info->InfoClassType == Device_LatencyTester)
    {
        LatencyTestInfo* lt = static_cast<LatencyTestInfo*>(info);
        lt->VendorId = HIDDesc.VendorId;
        lt->ProductId = HIDDesc.ProductId;
    }
    return true;
}

DeviceCreateDesc::MatchResult LatencyTestDeviceCreateDesc::MatchDevice(const DeviceCreateDesc& other,
                                                                        DeviceCreateDesc**) const
{
    // Type and factory are checked first, so the cast below applies only to latency-tester
    // descriptors from the same factory; the candidate out-parameter is not set.
    if (other.Type != Device_LatencyTester || other.Factory != Factory)
        return Match_None;
    const LatencyTestDeviceCreateDesc& o = static_cast<const LatencyTestDeviceCreateDesc&>(other);
    return MatchHIDDevice(o.HIDDesc) ? Match_Found : Match_None;
}

// ---- device

LatencyTestDeviceImpl::LatencyTestDeviceImpl(LatencyTestDeviceCreateDesc* createDesc)
    : HIDDeviceImpl<LatencyTestDevice>(createDesc)
{
}

bool LatencyTestDeviceImpl::Initialize(DeviceBase* parent)
{
    if (!HIDDeviceImpl<LatencyTestDevice>::Initialize(parent))
        return false;
    LogText("TAV::LatencyTestDevice initialized.\n");
    return true;
}

void LatencyTestDeviceImpl::Shutdown()
{
    HIDDeviceImpl<LatencyTestDevice>::Shutdown();
    // Logged after the base shutdown; the descriptor and its path are still there.
    LogText("TAV::LatencyTestDevice - Closed '%s'\n", GetHIDCreateDesc()->HIDDesc.Path.ToCStr());
}

void LatencyTestDeviceImpl::OnInputReport(UInt8* data, UInt32 length)
{
    LatencyTestSamplesReport samples;
    LatencyTestColorDetectedReport detected;
    LatencyTestStartedReport started;
    LatencyTestButtonReport button;

    // The decoders are tried in this order, and the first that returns its own report id wins; a
    // report that none accepts is dropped.
    int which = 0;
    if (samples.Decode(data, length) == LatencyTestSamplesReport::ReportId)
        which = 1;
    else if (detected.Decode(data, length) == LatencyTestColorDetectedReport::ReportId)
        which = 2;
    else if (started.Decode(data, length) == LatencyTestStartedReport::ReportId)
        which = 3;
    else if (button.Decode(data, length) == LatencyTestButtonReport::ReportId)
        which = 4;

    // Nobody listening: build nothing.
    if (which == 0 || !MessageEmitter || !MessageEmitter->HasListeners())
        return;

    DeviceBase* self = static_cast<DeviceBase*>(this);
    switch (which)
    {
    case 1:
    {
        MessageLatencyTestSamples message(self);
        for (UInt32 i = 0; i < samples.SampleCount; i++)
            message.Samples.PushBack(samples.Samples[i]);
        SendDeviceMessage(MessageEmitter, message);
        break;
    }
    case 2:
    {
        MessageLatencyTestColorDetected message(self);
        message.Elapsed = detected.Elapsed;
        message.DetectedValue = detected.DetectedValue;
        message.TargetValue = detected.TargetValue;
        SendDeviceMessage(MessageEmitter, message);
        break;
    }
    case 3:
    {
        MessageLatencyTestStarted message(self);
        message.TargetValue = started.TargetValue;
        SendDeviceMessage(MessageEmitter, message);
        break;
    }
    // The button report carries no fields into its message, so it goes out as a plain latency-test
    // event.
    default:
        SendDeviceMessage(MessageEmitter, Message(Message_LatencyTestEvent, self));
        break;
    }
}

bool LatencyTestDeviceImpl::Transfer(bool set, UInt8* buffer, UInt32 length)
{
    // Calls the HID device directly with no thread handoff; the workers that use it reach the
    // manager thread through SetConfiguration's direct path or through Dispatch.
    HIDDevice* device = GetInternalDevice();
    if (!device)
        return false;
    return set ? device->SetFeatureReport(buffer, length) : device->GetFeatureReport(buffer, length);
}

template <class A>
bool LatencyTestDeviceImpl::Dispatch(bool (LatencyTestDeviceImpl::*fn)(A), const std::decay_t<A>& argument,
                                     bool waitFlag)
{
    DeviceManagerImpl* manager = GetManagerImpl();
    ThreadCommandQueue* queue = manager ? manager->GetThreadQueue() : nullptr;
    if (!queue)
        return false;
    // With waitFlag the command fills result and the transfer's outcome is returned; without it no
    // result pointer is given, and true only means the command was queued.
    bool result = false;
    ThreadCommandMF1<LatencyTestDeviceImpl, bool, A> command(this, fn, waitFlag ? &result : nullptr, argument,
                                                             waitFlag);
    if (!queue->PushCommand(command))
        return false;
    return waitFlag ? result : true;
}

bool LatencyTestDeviceImpl::SetConfiguration(const LatencyTestConfiguration& configuration, bool waitFlag)
{
    DeviceManagerImpl* manager = GetManagerImpl();
    // Only SetConfiguration runs its worker at once when already on the manager thread; the other
    // setters always go through Dispatch.
    if (manager && manager->GetThreadId() == GetCurrentThreadId())
        return setConfiguration(configuration);
    return Dispatch<const LatencyTestConfiguration&>(&LatencyTestDeviceImpl::setConfiguration, configuration,
                                                     waitFlag);
}

bool LatencyTestDeviceImpl::GetConfiguration(LatencyTestConfiguration* configuration)
{
    if (!configuration)
        return false;
    // Always waits, since the worker writes into the caller's structure.
    return Dispatch<LatencyTestConfiguration*>(&LatencyTestDeviceImpl::getConfiguration, configuration, true);
}

bool LatencyTestDeviceImpl::SetCalibrate(const Color& calibrationColor, bool waitFlag)
{
    return Dispatch<const Color&>(&LatencyTestDeviceImpl::setCalibrate, calibrationColor, waitFlag);
}

bool LatencyTestDeviceImpl::SetStartTest(const Color& targetColor, bool waitFlag)
{
    return Dispatch<const Color&>(&LatencyTestDeviceImpl::setStartTest, targetColor, waitFlag);
}

bool LatencyTestDeviceImpl::SetDisplay(const LatencyTestDisplay& display, bool waitFlag)
{
    return Dispatch<const LatencyTestDisplay&>(&LatencyTestDeviceImpl::setDisplay, display, waitFlag);
}

bool LatencyTestDeviceImpl::setConfiguration(const LatencyTestConfiguration& configuration)
{
    // Report 5: byte 1 is the send-samples flag and bytes 2 to 4 are the threshold's R, G and B.
    UInt8 buffer[5] = {5, UInt8(configuration.SendSamples ? 1 : 0), configuration.Threshold.R,
                       configuration.Threshold.G, configuration.Threshold.B};
    return Transfer(true, buffer, sizeof(buffer));
}

bool LatencyTestDeviceImpl::getConfiguration(LatencyTestConfiguration* configuration)
{
    // The id is set beforehand so the device returns that report; the caller's structure changes
    // only when the read succeeds.
    UInt8 buffer[5] = {5, 0, 0, 0, 0};
    if (!Transfer(false, buffer, sizeof(buffer)))
        return false;
    configuration->SendSamples = buffer[1] != 0;
    configuration->Threshold.R = buffer[2];
    configuration->Threshold.G = buffer[3];
    configuration->Threshold.B = buffer[4];
    return true;
}

bool LatencyTestDeviceImpl::setCalibrate(const Color& calibrationColor)
{
    UInt8 buffer[4] = {7, calibrationColor.R, calibrationColor.G, calibrationColor.B};
    return Transfer(true, buffer, sizeof(buffer));
}

bool LatencyTestDeviceImpl::setStartTest(const Color& targetColor)
{
    // The target colour fills bytes 3 to 5, after the fixed bytes 1 and 0.
    UInt8 buffer[6] = {8, 1, 0, targetColor.R, targetColor.G, targetColor.B};
    return Transfer(true, buffer, sizeof(buffer));
}

bool LatencyTestDeviceImpl::setDisplay(const LatencyTestDisplay& display)
{
    // Value goes out little-endian after the mode byte: 0x01020304 becomes 04 03 02 01.
    UInt8 buffer[6] = {9, display.Mode, UInt8(display.Value), UInt8(display.Value >> 8), UInt8(display.Value >> 16),
                       UInt8(display.Value >> 24)};
    return Transfer(true, buffer, sizeof(buffer));
}

} // namespace TAV
