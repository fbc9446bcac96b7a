// Render values of a user profile, falling back to the HMD type's defaults.

#include "HmdRuntime/TAV_HmdRenderInfo.h"

#include "Foundation/TAV_Log.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileManager.h"

namespace TAV {

namespace {

const char* const NoProfileMessage = "[Stereo] Error: No user profile provided.";

} // namespace

ProfileRenderParams MakeProfileRenderParams(const HMDInfo& hmdInfo, Profile* profile)
{
    ProfileRenderParams params;
    if (!profile)
    {
        // A missing profile gives the default-constructed parameters.
        LogError("%s", NoProfileMessage);
        return params;
    }

    if (const char* eyeCup = profile->GetValue("EyeCup"))
        params.EyeCup = eyeCup;

    ProfileManager* manager = ProfileManager::GetInstance();
    // Defaults for this HMD type fill values the source lacks and are released before returning.
    Profile* defaults = manager ? manager->GetDefaultProfile(hmdInfo.HmdType) : nullptr;
    if (!defaults)
    {
        LogError("%s", NoProfileMessage);
        return params;
    }

    // With "CustomEyeRender" off the user keeps only the eye cup.
    const bool custom = profile->GetBoolValue("CustomEyeRender", true);
    // With "CustomEyeRender" off, everything below comes from the defaults.
    Profile* source = custom ? profile : defaults;

    float pair[2];
    if (source->GetFloatValues("EyeToNoseDist", pair, 2) == 2)
    {
        params.EyeToNose[0] = pair[0];
        params.EyeToNose[1] = pair[1];
    }
    else
    {
        // Without a pair, each eye gets half the IPD: 0.064 gives 0.032 per side.
        const float halfIpd = source->GetFloatValue("IPD", 0.064f) * 0.5f;
        params.EyeToNose[0] = halfIpd;
        params.EyeToNose[1] = halfIpd;
    }

    // The source's plate distance, else the defaults'; if neither has a pair, params keep their
    // constructed values.
    if (source->GetFloatValues("MaxEyeToPlateDist", pair, 2) == 2 ||
        defaults->GetFloatValues("MaxEyeToPlateDist", pair, 2) == 2)
    {
        params.MaxEyeToPlate[0] = pair[0];
        params.MaxEyeToPlate[1] = pair[1];
    }

    // 3 when the source has no dial value.
    params.EyeReliefDial = source->GetIntValue("EyeReliefDial", 3);

    defaults->Release();
    return params;
}

} // namespace TAV
