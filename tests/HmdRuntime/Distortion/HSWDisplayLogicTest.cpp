// When the warning shows and when it may go: timing, tap detection, the
// per-user record and the enable switch, with a clock the test moves.

#include <gtest/gtest.h>

#include "HmdRuntime/TAV_CAPI_Types.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

#ifdef Status
#undef Status
#endif

#include <cstring>
#include <map>
#include <string>

namespace {

using TAV::CAPI::HSWDisplay;

// An HMD with a profile user, a service-side integer store and a tracking
// sample the test sets.
class FakeEnvironment : public HSWDisplay::Environment
{
public:
    // Now() returns this value, so a first showing starts at 100 and a never-seen user can dismiss
    // from 115.
    double Clock = 100.0;
    // SystemTimeSeconds() returns this; the tests expect it to be stored as the user's record
    // after a showing.
    int32_t WallClock = 1700000000;
    bool HmdState = true;
    uint32_t OfferedCaps = 0;
    bool Profile = true;
    std::string User = "alice";
    // Only the profile key "HSW" reads this flag; any other name gets the caller's default.
    bool HswSetting = true;
    std::map<std::string, int> Service;
    // Every GetInt call is counted here, so tests can check how often the record is read from the
    // service.
    int ServiceReads = 0;
    // Zeroed by the constructor, so status and acceleration stay 0 until Tap sets them.
    tavTrackingState Tracking;

    FakeEnvironment() { std::memset(&Tracking, 0, sizeof(Tracking)); }

    double Now() override { return Clock; }
    int32_t SystemTimeSeconds() override { return WallClock; }
    bool HasHmdState() override { return HmdState; }
    uint32_t OfferedHmdCaps() override { return OfferedCaps; }
    // Tied to HmdState, so the "no HMD state" case also loses the profile and the user.
    bool HasProfile() override { return HmdState && Profile; }
    bool GetProfileUser(TAV::String& user) override
    {
        // An empty user name is reported the same as having no user.
        if (!HasProfile() || User.empty())
            return false;
        user = User.c_str();
        return true;
    }
    bool GetProfileBool(const char* name, bool def) override
    {
        return std::string(name) == "HSW" ? HswSetting : def;
    }
    int GetInt(const char* key, int def) override
    {
        // Counted before the lookup, so reads of missing keys count too.
        ++ServiceReads;
        auto it = Service.find(key);
        return it == Service.end() ? def : it->second;
    }
    bool SetInt(const char* key, int value) override
    {
        // Always succeeds and overwrites any earlier value for the key.
        Service[key] = value;
        return true;
    }
    // The time argument is ignored; every query sees the sample last set by Tap.
    tavTrackingState GetTrackingState(double) override { return Tracking; }

    // Tap(0, 0, 0) clears the acceleration and restores the default orientation-tracked status.
    void Tap(float x, float y, float z, uint32_t status = tavStatus_OrientationTracked)
    {
        Tracking.Status = status;
        Tracking.Head.LinearAcceleration = tavVector3f{x, y, z};
    }
};

struct Overlay
{
    FakeEnvironment Env;
    TAV::Ptr<HSWDisplay> Display;

    // API type 0 with null handles; the tests use the created object through Display.
    void Make() { Display = *HSWDisplay::Create(0, nullptr, nullptr, &Env); }
    // Discards the state output; the result is whether the warning is displayed after the update.
    bool Update() { return Display->Update(nullptr, true); }
};

// Record keys are "server:HASWLastDisplayedTime:" followed by the profile user, as the bob and
// carol keys also show.
const char AliceKey[] = "server:HASWLastDisplayedTime:alice";

} // namespace

TEST(HmdDistortionHSW, CreateByApiType)
{
    FakeEnvironment env;
    TAV::Ptr<HSWDisplay> none = *HSWDisplay::Create(0, nullptr, nullptr, &env);
    TAV::Ptr<HSWDisplay> gl = *HSWDisplay::Create(1, nullptr, nullptr, &env);
    ASSERT_TRUE(none);
    ASSERT_TRUE(gl);
    // Type 0 gives a display that is not the GL kind, type 1 gives the GL kind, and 2 and -1 give
    // null.
    EXPECT_EQ(nullptr, dynamic_cast<TAV::CAPI::GL::HSWDisplay*>(none.GetPtr()));
    EXPECT_NE(nullptr, dynamic_cast<TAV::CAPI::GL::HSWDisplay*>(gl.GetPtr()));
    EXPECT_EQ(nullptr, HSWDisplay::Create(2, nullptr, nullptr, &env));
    EXPECT_EQ(nullptr, HSWDisplay::Create(-1, nullptr, nullptr, &env));
}

TEST(HmdDistortionHSW, FirstUpdateShowsWithDelayByRecord)
{
    struct Case
    {
        const char* What;
        bool HasRecord;
        double Delay;
    };
    // A user with no record must wait 15 s before dismissing; a user with a record waits 6 s.
    const Case cases[] = {
        {"never seen", false, 15.0},
        {"seen before", true, 6.0},
    };
    for (const Case& c : cases)
    {
        Overlay o;
        if (c.HasRecord)
            o.Env.Service[AliceKey] = 1600000000;
        o.Make();
        tavHSWDisplayState state;
        EXPECT_TRUE(o.Display->Update(&state, true)) << c.What;
        EXPECT_TRUE(state.Displayed) << c.What;
        EXPECT_DOUBLE_EQ(100.0, state.StartTime) << c.What;
        EXPECT_DOUBLE_EQ(100.0 + c.Delay, state.DismissibleTime) << c.What;
        // The showing is recorded for the user at the service with the wall clock.
        EXPECT_EQ(1700000000, o.Env.Service[AliceKey]) << c.What;
        EXPECT_EQ("alice", std::string(o.Display->LastUser.ToCStr())) << c.What;
    }
}

TEST(HmdDistortionHSW, DismissHonouredOnlyFromDismissibleTime)
{
    Overlay o;
    o.Make();
    ASSERT_TRUE(o.Update());
    // At 103, which is before 115, Dismiss returns false but the request is kept.
    o.Env.Clock += 3.0;
    EXPECT_FALSE(o.Display->Dismiss());
    EXPECT_TRUE(o.Display->Displayed);
    EXPECT_TRUE(o.Display->DismissRequested);

    // The pending request ends the warning at the first update once allowed.
    o.Env.Clock = 114.9;
    o.Update();
    EXPECT_TRUE(o.Display->Displayed);
    o.Env.Clock = 115.0;
    tavHSWDisplayState state;
    EXPECT_FALSE(o.Display->Update(&state, true));
    EXPECT_FALSE(state.Displayed);
    EXPECT_FALSE(o.Display->DismissRequested);
}

TEST(HmdDistortionHSW, TapDismissesOnceAllowed)
{
    struct Case
    {
        const char* What;
        float X, Y, Z;
        uint32_t Status;
        bool Dismissed;
    };
    // The squared magnitudes are 15²+10²=325, which does not dismiss, and 15²+12²=369 or
    // (-15)²+(-12)²=369, which do. The last case has the same 369 but its status lacks the
    // orientation-tracked flag.
    const Case cases[] = {
        {"325 is below the threshold", 15, 10, 0, tavStatus_OrientationTracked, false},
        {"369 is above", 15, 12, 0, tavStatus_OrientationTracked, true},
        {"negative components count squared", -15, 0, -12, tavStatus_OrientationTracked, true},
        {"orientation not tracked", 15, 12, 0, tavStatus_PositionTracked | tavStatus_HmdConnected, false},
    };
    for (const Case& c : cases)
    {
        Overlay o;
        o.Make();
        ASSERT_TRUE(o.Update());
        // Before the dismissible time a tap is only remembered.
        o.Env.Clock += 1.0;
        o.Env.Tap(c.X, c.Y, c.Z, c.Status);
        o.Update();
        EXPECT_TRUE(o.Display->Displayed) << c.What;
        // The acceleration is cleared before 121, so a dismissal at 121 can only come from the tap
        // remembered at 101.
        o.Env.Tap(0, 0, 0);
        o.Env.Clock += 20.0;
        o.Update();
        EXPECT_EQ(!c.Dismissed, o.Display->Displayed) << c.What;
        if (!c.Dismissed)
        {
            // For the non-dismissing cases, repeating the tap after the allowed time still leaves
            // the warning up.
            o.Env.Tap(c.X, c.Y, c.Z, c.Status);
            o.Update();
            EXPECT_TRUE(o.Display->Displayed) << c.What;
        }
    }
}

TEST(HmdDistortionHSW, LaterShowingsOnlyForUsersWithoutRecord)
{
    Overlay o;
    o.Make();
    ASSERT_TRUE(o.Update());
    o.Env.Clock += 15.0;
    ASSERT_TRUE(o.Display->Dismiss());

    // Alice has a record now: no second showing.
    for (int i = 0; i < 5; ++i)
    {
        o.Env.Clock += 0.5;
        EXPECT_FALSE(o.Update());
    }
    // Bob without a record gets it within one poll interval.
    o.Env.User = "bob";
    // The two updates at +0.1 and +0.5 straddle the 0.4 s poll interval, so at least one of them
    // may decide.
    o.Env.Clock += 0.1;
    bool shown = o.Update();
    o.Env.Clock += 0.4;
    shown = shown || o.Update();
    EXPECT_TRUE(shown);
    // Bob has no record, so he gets the 15 s delay.
    EXPECT_DOUBLE_EQ(o.Display->StartTime + 15.0, o.Display->DismissibleTime);
    EXPECT_EQ(1700000000, o.Env.Service["server:HASWLastDisplayedTime:bob"]);
    o.Env.Clock += 15.0;
    ASSERT_TRUE(o.Display->Dismiss());

    // Carol with a record does not.
    o.Env.Service["server:HASWLastDisplayedTime:carol"] = 5;
    o.Env.User = "carol";
    for (int i = 0; i < 3; ++i)
    {
        o.Env.Clock += 0.5;
        EXPECT_FALSE(o.Update());
    }
}

TEST(HmdDistortionHSW, RecordIsReadOncePerUser)
{
    Overlay o;
    o.Env.Service[AliceKey] = 42;
    o.Make();
    EXPECT_EQ(42, o.Display->GetLastDisplayedTime());
    EXPECT_EQ(42, o.Display->GetLastDisplayedTime());
    // One read in total, across construction and both getter calls, shows that the value is cached
    // per user.
    EXPECT_EQ(1, o.Env.ServiceReads);
    // The setter updates the cache and the service without reading again.
    o.Display->SetLastDisplayedTime(77);
    EXPECT_EQ(77, o.Display->GetLastDisplayedTime());
    EXPECT_EQ(1, o.Env.ServiceReads);
    EXPECT_EQ(77, o.Env.Service[AliceKey]);
}

TEST(HmdDistortionHSW, NoStateProfileOrUserMeansNoRecord)
{
    struct Case
    {
        const char* What;
        bool State, Profile;
        const char* User;
    };
    const Case cases[] = {
        {"no HMD state", false, true, "alice"},
        {"no profile", true, false, "alice"},
        {"no user", true, true, ""},
    };
    for (const Case& c : cases)
    {
        Overlay o;
        o.Env.HmdState = c.State;
        o.Env.Profile = c.Profile;
        o.Env.User = c.User;
        o.Make();
        EXPECT_EQ(0, o.Display->GetLastDisplayedTime()) << c.What;
        // With no user the write is dropped and the store stays empty.
        o.Display->SetLastDisplayedTime(9);
        EXPECT_TRUE(o.Env.Service.empty()) << c.What;
        // Still shown on the first update, and treated as never seen.
        ASSERT_TRUE(o.Update()) << c.What;
        // Without a readable record the 15 s never-seen delay applies.
        EXPECT_DOUBLE_EQ(o.Display->StartTime + 15.0, o.Display->DismissibleTime) << c.What;
        EXPECT_TRUE(o.Env.Service.empty()) << c.What;
    }
}

TEST(HmdDistortionHSW, EnableSwitch)
{
    // Disabled while hidden: no decision at all until enabled again.
    Overlay o;
    o.Make();
    // Enable returns false here; while it is disabled, the update makes no showing decision.
    EXPECT_FALSE(o.Display->Enable(false));
    o.Env.Clock += 1.0;
    EXPECT_FALSE(o.Update());
    EXPECT_FALSE(o.Display->Displayed);
    EXPECT_FALSE(o.Display->Enable(true));
    o.Env.Clock += 1.0;
    EXPECT_TRUE(o.Update());

    // Disabled while shown: a dismissal request, honoured from its time.
    EXPECT_FALSE(o.Display->Enable(false));
    EXPECT_TRUE(o.Display->Displayed);
    o.Env.Clock += 15.0;
    o.Update();
    EXPECT_FALSE(o.Display->Displayed);
}

TEST(HmdDistortionHSW, ConstructionReadsTheProfileAndDebugDevices)
{
    struct Case
    {
        const char* What;
        uint32_t Caps;
        bool Setting;
        bool Enabled;
    };
    // With offered caps 0x10 the display starts disabled even when the profile flag says show.
    const Case cases[] = {
        {"profile says show", 0, true, true},
        {"profile says hide", 0, false, false},
        {"debug device", 0x10, true, false},
    };
    for (const Case& c : cases)
    {
        Overlay o;
        o.Env.OfferedCaps = c.Caps;
        o.Env.HswSetting = c.Setting;
        o.Make();
        EXPECT_EQ(c.Enabled, o.Display->Enabled) << c.What;
        // The Enabled flag from construction alone decides whether the first update shows the
        // warning.
        EXPECT_EQ(c.Enabled, o.Update()) << c.What;
    }

    // A debug device shows it once enabled by hand.
    Overlay o;
    o.Env.OfferedCaps = 0x10;
    o.Make();
    // Enabling by hand overrides the state that construction derived from the caps.
    o.Display->Enable(true);
    EXPECT_TRUE(o.Update());
}

TEST(HmdDistortionHSW, DismissalRequestedWhileHiddenEndsTheNextShowing)
{
    Overlay o;
    o.Make();
    EXPECT_FALSE(o.Display->Enable(false));
    // A dismissal while disabled and hidden returns false but stays pending.
    EXPECT_FALSE(o.Display->Dismiss());
    EXPECT_TRUE(o.Display->DismissRequested);
    o.Display->Enable(true);
    ASSERT_TRUE(o.Update());
    // At 14 s the pending request still waits, and at 15 s it ends the showing.
    o.Env.Clock += 14.0;
    o.Update();
    EXPECT_TRUE(o.Display->Displayed);
    o.Env.Clock += 1.0;
    o.Update();
    EXPECT_FALSE(o.Display->Displayed);
}

TEST(HmdDistortionHSW, PollsAtMostEveryFourTenths)
{
    Overlay o;
    o.Make();
    ASSERT_TRUE(o.Update());
    o.Env.Clock += 15.0;
    ASSERT_TRUE(o.Display->Dismiss());
    // Baseline count, to prove that a too-early update makes no service read.
    const int reads = o.Env.ServiceReads;
    o.Env.User = "dave";
    // Within 0.4 s of the last decision nothing is asked.
    o.Env.Clock = o.Display->LastPollTime + 0.39;
    EXPECT_FALSE(o.Update());
    EXPECT_EQ(reads, o.Env.ServiceReads);
    // Exactly 0.4 s is enough for the next poll, so dave is shown the warning.
    o.Env.Clock = o.Display->LastPollTime + 0.4;
    EXPECT_TRUE(o.Update());
}
