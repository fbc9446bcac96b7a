// The main window's profile editing: loading and saving the users of the
// open headset and every edit of the shown profile. Each edit changes the
// profile, re-applies it and marks the window dirty; the next poll saves.

#include "ConfigWnd.h"

#include "AdvancedDlg.h"
#include "WProfileManager.h"
#include "WarningBox.h"

#include "Foundation/TAV_Log.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_HmdTypes.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using TAV::DefaultEyeHeight;
using TAV::DefaultIPD;
using TAV::DefaultPlayerHeight;
// Default neck-to-eye offsets in metres, horizontal then vertical. They are used when a profile
// lacks a complete "NeckEyeDistance" pair, and the advanced spin boxes show them multiplied by
// 1000, in mm.
const double DefaultNeckEye[2] = {0.0805, 0.075};
// Eye relief dial position used when a profile has no "EyeReliefDial", on the 0 to 10 scale of
// ReliefDialSlider.
const int    DefaultReliefDial = 3;
// Lens surface to mid-plate of the first-generation headset, used without an HMD.
const float  DefaultPlateOffset = 0.02357f;
// Conversion factors between centimetres and inches: HeightToDisplay uses InchesPerCm and
// HeightFromDisplay uses CmPerInch.
const float  InchesPerCm = 0.3937009871006012f;
const float  CmPerInch = 2.54f;

// The runtime's HMD type whose built-in defaults a new profile gets.
int ToProfileHmdType(int publicType)
{
    // Maps the public type code in tavHmdDesc::Type to the runtime's HMD type. Any code not listed
    // gives HmdType_Unknown.
    switch (publicType)
    {
    case 0: return TAV::HmdType_None;
    case 3: return TAV::HmdType_Zeph1;
    case 4: return TAV::HmdType_ZephHDProto2;
    case 6: return TAV::HmdType_Zeph2;
    case 8: return TAV::HmdType_Brevant;
    default: return TAV::HmdType_Unknown;
    }
}

// Returns the runtime state behind a handle, or null for a null handle.
TAV::CAPI::HMDState* StateOf(const tavHmdDesc* hmd)
{
    return hmd ? static_cast<TAV::CAPI::HMDState*>(hmd->State) : nullptr;
}

// Per-eye distances in metres, with index 0 for the left eye and 1 for the right: eye centre to
// nose, and eye relief.
struct EyeGeometry
{
    float Nose[2];
    float Relief[2];
};

// Nose comes from a complete "EyeToNoseDist" pair when present, otherwise half the IPD for each
// eye; an IPD of 0.064 gives 0.032 and 0.032. Relief starts at the render-info defaults and is
// replaced when a plate distance exists.
EyeGeometry ComputeEyeGeometry(const tavHmdDesc* hmd, TAV::Profile* profile)
{
    EyeGeometry geometry;
    const TAV::HmdRenderInfo defaults;
    geometry.Relief[0] = defaults.EyeLeft.Relief;
    geometry.Relief[1] = defaults.EyeRight.Relief;

    // Without an HMD, the HmdType_Zeph1 defaults and the fixed DefaultPlateOffset are used. With
    // one, its mapped type is used, and, if its state exists, its lens-to-plate distance.
    int profileType = TAV::HmdType_Zeph1;
    float plateOffset = DefaultPlateOffset;
    if (hmd)
    {
        profileType = ToProfileHmdType(hmd->Type);
        if (TAV::CAPI::HMDState* state = StateOf(hmd))
            plateOffset = state->RenderState.RenderInfo.LensToPlate;
    }

    // The default profile comes back as a counted reference and is released before returning.
    TAV::Profile* defaultProfile = TAV::ProfileManager::GetInstance()->GetDefaultProfile(profileType);

    float nose[2];
    if (profile && profile->GetFloatValues("EyeToNoseDist", nose, 2) == 2)
    {
        geometry.Nose[0] = nose[0];
        geometry.Nose[1] = nose[1];
    }
    else
    {
        const float ipd = profile ? profile->GetFloatValue("IPD", float(DefaultIPD)) : float(DefaultIPD);
        geometry.Nose[0] = geometry.Nose[1] = ipd / 2.0f;
    }

    float plate[2];
    // The profile's own plate distance takes priority, and the short-circuit means the default
    // profile's is read only when it is missing. With neither, Relief keeps the render-info
    // defaults and the dial has no effect.
    const bool havePlate = (profile && profile->GetFloatValues("MaxEyeToPlateDist", plate, 2) == 2) ||
                           (defaultProfile && defaultProfile->GetFloatValues("MaxEyeToPlateDist", plate, 2) == 2);
    if (havePlate)
    {
        // Each dial step below 10 takes 1 mm off the relief. For example, a plate distance of
        // 0.040 with no HMD at dial 3 gives 0.040 − 0.02357 − 0.007 = 0.00943.
        const int dial = profile ? profile->GetIntValue("EyeReliefDial", DefaultReliefDial) : DefaultReliefDial;
        for (int eye = 0; eye < 2; ++eye)
            geometry.Relief[eye] = plate[eye] - plateOffset - float(10 - dial) * 0.001f;
    }
    if (defaultProfile)
        defaultProfile->Release();
    return geometry;
}

// Characters allowed in a new user name: ASCII letters, digits, space and the four marks ' , - and
// . Any code above 127 passes if Qt counts it as a letter or number.
bool IsAllowedNameChar(QChar c)
{
    const ushort code = c.unicode();
    if (code > 127)
        return c.isLetterOrNumber();
    return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') ||
           code == ' ' || code == '\'' || code == ',' || code == '-' || code == '.';
}

// Sets the box without emitting signals, then restores the earlier blocking state rather than
// forcing it off, so it also works inside an outer block.
void SetChecked(QCheckBox* box, bool checked)
{
    const bool blocked = box->blockSignals(true);
    box->setChecked(checked);
    box->blockSignals(blocked);
}

// Same pattern for spin boxes. Showing a profile uses it so the edit handlers do not run and write
// the shown values back into the profile.
void SetSpinValue(QDoubleSpinBox* spin, double value)
{
    const bool blocked = spin->blockSignals(true);
    spin->setValue(value);
    spin->blockSignals(blocked);
}

} // namespace

// Drops the window's reference on each loaded profile. currentProfile points into this list, so it
// is cleared too to keep it from dangling.
void ConfigWnd::ReleaseProfiles()
{
    for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
        profiles[i]->Release();
    profiles.Clear();
    currentProfile = nullptr;
}

// Gives the index where a user with this name belongs. LoadProfiles and OnNewBtn insert at this
// index into both profiles and ProfileCombo, which keeps array and combo positions equal.
int ConfigWnd::InsertPosition(const char* user) const
{
    return TAV::ProfileInsertPosition(profiles, user);
}

// Pushes the current profile to the open view if there is one, otherwise to the HMD's render
// state; with neither, nothing happens.
void ConfigWnd::ReapplyProfile()
{
    if (hmdView)
        ApplyProfileToView();
    else if (TAV::CAPI::HMDState* state = StateOf(hmd))
        state->ApplyRenderProfile(currentProfile);
}

// Rebuilds the list from the database for forHmd while ProfileCombo's signals are blocked, so the
// clear and the inserts run no handler. The user to show is then picked explicitly.
void ConfigWnd::LoadProfiles(const tavHmdDesc* forHmd)
{
    ReleaseProfiles();
    const bool blocked = form.ProfileCombo->blockSignals(true);
    form.ProfileCombo->clear();

    TAV::WProfileManager* manager = new TAV::WProfileManager();
    if (forHmd)
    {
        // Only with an HMD does this replace currentUser. Without one, the earlier value is kept
        // and used to choose the entry below.
        const char* user = TAV::GetDefaultUserForHmd(manager, forHmd);
        currentUser = TAV::String(user ? user : "");
    }

    const int count = manager->GetUserCount();
    // A read failure is reported once per window: loadFailureShown stays set, so later reloads
    // that fail the same way stay quiet.
    if (!manager->GetLoadError().IsEmpty() && !loadFailureShown)
    {
        loadFailureShown = true;
        ShowWarningBanner(tr("The profiles could not be read (%1). The file is kept; it will be set aside "
                             "when the profiles are next saved.")
                              .arg(QString::fromUtf8(manager->GetLoadError().ToCStr())));
    }
    for (int i = 0; i < count; ++i)
    {
        const TAV::String user(manager->GetUser(i));
        TAV::Profile* profile = TAV::LoadUserProfileForHmd(manager, forHmd, user.ToCStr());
        if (!profile)
        {
            // Kept in the database: a profile that cannot be read now may be
            // readable by a later version, and deleting it would lose it.
            TAV::LogError("[ConfigWnd] Could not load the profile of user '%s'; left as it is.\n", user.ToCStr());
            continue;
        }
        // Each position is computed against the profiles already inserted, so the combo index and
        // the array index agree for every user.
        const int position = InsertPosition(user.ToCStr());
        profiles.InsertAt(TAV::UPInt(position), profile);
        form.ProfileCombo->insertItem(position, QString::fromUtf8(user.ToCStr()));
    }
    // The loaded profiles are held by the window's own references, so the manager can go once
    // loading ends.
    delete manager;

    if (profiles.GetSize() > 0)
    {
        // An exact, case-sensitive match selects the remembered user, and an empty or unknown user
        // falls back to the first entry. OnProfileCombo is called directly because the combo's
        // signals are still blocked.
        int index = form.ProfileCombo->findText(QString::fromUtf8(currentUser.ToCStr()), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (currentUser.GetLength() == 0 || index < 0)
            index = 0;
        form.ProfileCombo->setCurrentIndex(index);
        OnProfileCombo(index);
    }
    else
    {
        currentProfile = nullptr;
        UpdateWidgetStates();
    }
    form.ProfileCombo->blockSignals(blocked);
}

void ConfigWnd::OnProfileCombo(int)
{
    // Matches the shown text against each profile's "User" value, not by index. When nothing
    // matches, no profile is shown or applied, yet the window is still marked dirty.
    const QString text = form.ProfileCombo->currentText();
    for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
    {
        const char* user = profiles[i]->GetValue("User");
        if (user && QString::fromUtf8(user) == text)
        {
            ShowProfile(profiles[i]);
            ReapplyProfile();
            break;
        }
    }
    dirty = true;
}

void ConfigWnd::ShowProfile(TAV::Profile* profile)
{
    // Set first so that any handler run by the unblocked setters below edits this profile.
    currentProfile = profile;

    const char* gender = profile->GetValue("Gender");
    // Only the first letter of "Gender" counts: F gives index 2, M gives 1, and anything else or a
    // missing value gives 0. This setter is not blocked, so a change of index runs OnGenderCombo.
    form.GenderCombo->setCurrentIndex(gender && gender[0] == 'F' ? 2 : gender && gender[0] == 'M' ? 1 : 0);

    // The eye cup combo is updated only for codes 3 and 6, which ToProfileHmdType maps to
    // HmdType_Zeph1 and HmdType_Zeph2. A missing or unknown cup shows as A.
    if (hmd && (hmd->Type == 3 || hmd->Type == 6))
    {
        const char* cup = profile->GetValue("EyeCup");
        int index = 0;
        if (cup && cup[0] == 'B')
            index = 1;
        else if (cup && cup[0] == 'C')
            index = 2;
        form.EyeCupCombo->setCurrentIndex(index);
    }

    const EyeGeometry geometry = ComputeEyeGeometry(hmd, profile);
    // Stores half the difference between the two nose distances, for SetIPD to keep. For example,
    // 0.031 and 0.033 give 0.001 and an IPD box of 64 mm.
    halfAsymmetry = (geometry.Nose[1] - geometry.Nose[0]) / 2.0f;
    SetSpinValue(advancedDlg->ui.IPDSpin, double(geometry.Nose[0] + geometry.Nose[1]) * 1000.0);

    double neck[2] = {DefaultNeckEye[0], DefaultNeckEye[1]};
    // A complete pair is required. On a shorter read both halves are reset to the defaults, since
    // the call may already have written part of neck.
    if (profile->GetDoubleValues("NeckEyeDistance", neck, 2) != 2)
    {
        neck[0] = DefaultNeckEye[0];
        neck[1] = DefaultNeckEye[1];
    }
    SetSpinValue(advancedDlg->ui.NeckEyeHoriSpin, neck[0] * 1000.0);
    SetSpinValue(advancedDlg->ui.NeckEyeVertSpin, neck[1] * 1000.0);

    // The warning counts as shown when the profile has no "HSW" value. The checkbox holds the
    // inverse.
    const bool hswShown = profile->GetBoolValue("HSW", true);
    SetChecked(advancedDlg->ui.DisableHSWChk, !hswShown);
    if (hmd)
        ApplyHSWToHmd(hswShown);

    SetSpinValue(form.HeightSpin, HeightToDisplay(profile->GetDoubleValue("PlayerHeight", DefaultPlayerHeight)));

    // This setter is not blocked. When the value changes, OnEyeReliefSlider moves the dial and
    // spacer, writes the same dial back and reapplies. The explicit text update covers an
    // unchanged value.
    form.ReliefDialSlider->setValue(profile->GetIntValue("EyeReliefDial", DefaultReliefDial));
    UpdateEyeReliefText();

    SetChecked(advancedDlg->ui.CustomDistortChk, profile->GetBoolValue("CustomEyeRender", true));

    UpdateWidgetStates();

    // Showing a profile also makes its user the headset's default user, through a manager created
    // and deleted here.
    if (hmd)
    {
        TAV::WProfileManager* manager = new TAV::WProfileManager();
        TAV::SetDefaultUserForHmd(manager, hmd, profile->GetValue("User"));
        delete manager;
    }
    dirty = true;
}

void ConfigWnd::UpdateEyeReliefText()
{
    const EyeGeometry geometry = ComputeEyeGeometry(hmd, currentProfile);
    // Writes both nose distances and both reliefs to standard output on every call.
    std::printf("IPD = %g, %g\tRelief = %g, %g\n", double(geometry.Nose[0]), double(geometry.Nose[1]),
                double(geometry.Relief[0]), double(geometry.Relief[1]));
    // The text shows the mean relief of the two eyes, rounded to whole millimetres. For example,
    // 0.00943 m becomes 9.43 + 0.5, truncated to "9 mm".
    const float mean = (geometry.Relief[0] + geometry.Relief[1]) / 2.0f;
    char text[32];
    std::snprintf(text, sizeof(text), "%i mm", int(mean * 1000.0f + 0.5f));
    advancedDlg->ui.EyeReliefTxt->setText(QString::fromLatin1(text));
}

void ConfigWnd::RefreshEyeValues()
{
    // The slider's value is stored first because ComputeEyeGeometry reads the dial from the
    // profile.
    if (currentProfile)
        currentProfile->SetIntValue("EyeReliefDial", form.ReliefDialSlider->value());
    const EyeGeometry geometry = ComputeEyeGeometry(hmd, currentProfile);
    halfAsymmetry = (geometry.Nose[1] - geometry.Nose[0]) / 2.0f;
    SetSpinValue(advancedDlg->ui.IPDSpin, double(geometry.Nose[0] + geometry.Nose[1]) * 1000.0);
    UpdateEyeReliefText();
    dirty = true;
}

void ConfigWnd::SetIPD(double mm)
{
    if (!currentProfile)
        return;
    const float ipd = float(mm / 1000.0);
    currentProfile->SetFloatValue("IPD", ipd);
    // The eye positions are read from "EyeToNoseDist" whenever it is stored,
    // so it must follow the new IPD then too, not only beside a plate distance.
    float unused[2];
    if (currentProfile->GetFloatValues("MaxEyeToPlateDist", unused, 2) == 2 ||
        currentProfile->GetFloatValues("EyeToNoseDist", unused, 2) == 2)
    {
        // Keeps the stored asymmetry. With halfAsymmetry 0.001, an input of 66 mm gives 0.032 and
        // 0.034.
        const float nose[2] = {ipd / 2.0f - halfAsymmetry, ipd / 2.0f + halfAsymmetry};
        currentProfile->SetFloatValues("EyeToNoseDist", nose, 2);
    }
    UpdateEyeReliefText();
    ReapplyProfile();
    dirty = true;
}

// Index 0 is horizontal and 1 is vertical, judging by the two callers. A missing or partial pair
// is filled from the defaults, so the other component is written as well.
void ConfigWnd::SetNeckEyeComponent(int index, double mm)
{
    if (!currentProfile)
        return;
    double neck[2];
    if (currentProfile->GetDoubleValues("NeckEyeDistance", neck, 2) != 2)
    {
        neck[0] = DefaultNeckEye[0];
        neck[1] = DefaultNeckEye[1];
    }
    neck[index] = mm / 1000.0;
    currentProfile->SetDoubleValues("NeckEyeDistance", neck, 2);
    ReapplyProfile();
    dirty = true;
}

void ConfigWnd::OnNeckEyeHoriSpin(double mm)
{
    SetNeckEyeComponent(0, mm);
}

void ConfigWnd::OnNeckEyeVertSpin(double mm)
{
    SetNeckEyeComponent(1, mm);
}

// In metric, returns whole centimetres: 1.755 m gives floor(175.5 + 0.5) = 176. Otherwise it
// returns inches to the nearest half: a fraction below 0.25 rounds down, above 0.75 rounds up, and
// anything between gives .5. For example, 1.75 m is 68.897 in, which shows as 69.
double ConfigWnd::HeightToDisplay(double metres) const
{
    if (form.MetricChk->isChecked())
        return std::floor(metres * 100.0 + 0.5);
    const double x = metres * 100.0 * double(InchesPerCm);
    const double a = std::floor(x);
    const double f = x - a;
    if (f < 0.25)
        return a;
    if (f > 0.75)
        return a + 1.0;
    return a + 0.5;
}

double ConfigWnd::HeightFromDisplay(double value) const
{
    if (form.MetricChk->isChecked())
        return value / 100.0;
    // The displayed inches are narrowed to float before multiplying by 2.54; 69 gives 175.26 cm,
    // or 1.7526 m.
    return double(float(value) * CmPerInch) / 100.0;
}

void ConfigWnd::OnHeightSpin(double value)
{
    if (!currentProfile)
        return;
    const double height = HeightFromDisplay(value);
    currentProfile->SetNumberValue("PlayerHeight", height);
    const char* gender = currentProfile->GetValue("Gender");
    // EyeHeight is height − c × 0.44538, with c = 0.218 only for exactly "Female" and 0.232
    // otherwise. For example, a male profile at 1.778 m gives 1.778 − 0.10333 ≈ 1.6747.
    const double c = gender && std::strcmp(gender, "Female") == 0 ? 0.218 : 0.232;
    currentProfile->SetNumberValue("EyeHeight", height - c * 0.44538);
    // Unlike most edits, a height change goes only to the view and is not pushed to the HMD render
    // state.
    if (hmdView)
        ApplyProfileToView();
    dirty = true;
}

void ConfigWnd::OnMetricChk()
{
    const double h = currentProfile ? currentProfile->GetDoubleValue("PlayerHeight", DefaultPlayerHeight)
                                    : DefaultPlayerHeight;
    // Only the display changes: the stored height is not rewritten from the
    // rounded value the box shows in the other unit.
    const bool blocked = form.HeightSpin->blockSignals(true);
    if (form.MetricChk->isChecked())
    {
        form.HeightSpin->SetUnits(QDistSpinBox::Centimetres);
        form.HeightSpin->setDecimals(0);
        // Both ranges cover the same span: 52 to 90 inches equals 132.08 to 228.6 cm. The step is
        // 1 cm in metric and 0.5 in otherwise.
        form.HeightSpin->setRange(132.08, 228.6);
        form.HeightSpin->setSingleStep(1);
        form.HeightSpin->setValue(h * 100.0);
    }
    else
    {
        form.HeightSpin->SetUnits(QDistSpinBox::FeetInches);
        form.HeightSpin->setDecimals(1);
        form.HeightSpin->setRange(52, 90);
        form.HeightSpin->setSingleStep(0.5);
        // Shows the stored height in plain inches, without the half-inch rounding that
        // HeightToDisplay applies.
        form.HeightSpin->setValue(h * 100.0 / 2.54);
    }
    form.HeightSpin->blockSignals(blocked);
    dirty = true;
}

void ConfigWnd::LoadMetricSetting()
{
    // A stored "Metric" value takes priority; with none stored, the box keeps its current state.
    // setChecked emits no clicked(), so this does not run OnMetricChk.
    form.MetricChk->setChecked(settings->value(QStringLiteral("Metric"), form.MetricChk->isChecked()).toBool());
}

void ConfigWnd::SaveMetricSetting()
{
    // Stored under the same "Metric" key that LoadMetricSetting reads back.
    settings->setValue(QStringLiteral("Metric"), form.MetricChk->isChecked());
}

void ConfigWnd::OnGenderCombo(int index)
{
    if (!currentProfile)
        return;
    // Follows the combo's order: Unspecified, Male, Female. Any other index, such as −1 on an
    // empty combo, writes nothing.
    if (index == 0)
        currentProfile->SetValue("Gender", "Unspecified");
    else if (index == 1)
        currentProfile->SetValue("Gender", "Male");
    else if (index == 2)
        currentProfile->SetValue("Gender", "Female");
    if (hmdView)
        ApplyProfileToView();
    dirty = true;
}

void ConfigWnd::OnEyeCupCombo(int index)
{
    // Cups are stored only for codes 3 and 6. Index 1 gives B, 2 gives C, and any other index
    // gives A. The window is marked dirty either way.
    if (currentProfile && hmd && (hmd->Type == 3 || hmd->Type == 6))
    {
        currentProfile->SetValue("EyeCup", index == 1 ? "B" : index == 2 ? "C" : "A");
        ReapplyProfile();
    }
    dirty = true;
}

void ConfigWnd::OnEyeReliefSlider(int value)
{
    // The spacer becomes 40 − 4 × value pixels wide, for example 28 at value 3, and the dial shows
    // 10 − value, here 7. The explicit invalidate makes the layout recompute for the new size.
    form.ReliefSpacer->changeSize(40 - 4 * value, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    form.ReliefDialHLayout->invalidate();
    form.ReliefDial->setValue(10 - value);
    if (currentProfile)
    {
        // The value is stored, applied and marked dirty only when a profile exists; the dial and
        // spacer update either way.
        currentProfile->SetIntValue("EyeReliefDial", value);
        UpdateEyeReliefText();
        ReapplyProfile();
        dirty = true;
    }
}

void ConfigWnd::SetCustomEyeRender(bool enabled)
{
    if (!currentProfile)
        return;
    currentProfile->SetBoolValue("CustomEyeRender", enabled);
    ReapplyProfile();
    dirty = true;
}

void ConfigWnd::SetHSWDisabled(bool disable)
{
    if (!currentProfile)
        return;
    // Disabling needs the user's explicit agreement. On any answer other than Ok, the box is
    // unchecked again with its signals blocked, and the profile keeps the warning shown.
    if (disable)
    {
        QMessageBox box(QMessageBox::Warning, tr("Health and Safety Warning"),
                        tr("By disabling the Health and Safety warning screen for this profile, you agree that you have read the warning, and that no other person will use the headset without reading this warning screen."),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setButtonText(QMessageBox::Ok, tr("I agree"));
        if (box.exec() != QMessageBox::Ok)
        {
            SetChecked(advancedDlg->ui.DisableHSWChk, false);
            return;
        }
    }
    const bool shown = !disable;
    currentProfile->SetBoolValue("HSW", shown);
    if (hmd)
        ApplyHSWToHmd(shown);
    dirty = true;
}

void ConfigWnd::OnNewBtn()
{
    bool ok = false;
    // The name is trimmed, and a cancelled or blank entry ends silently. The dialog has only a
    // title and a close button.
    const QString name = QInputDialog::getText(this, tr("New User"), tr("User Name:"), QLineEdit::Normal, QString(),
                                               &ok, Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                        Qt::CustomizeWindowHint).trimmed();
    if (!ok || name.isEmpty())
        return;

    // Only the exact lower-case "default" is refused here; other casings pass this check.
    if (name == QLatin1String("default"))
    {
        QMessageBox::critical(this, tr("Error"), tr("Invalid user name."));
        return;
    }
    // Every character is checked, and a single disallowed one refuses the whole name.
    for (const QChar c : name)
    {
        if (!IsAllowedNameChar(c))
        {
            QMessageBox::critical(this, tr("Error"),
                                  tr("Invalid user name.\nOnly the following characters are permitted:\nA-Z, a-z, 0-9, and \"',.-\""));
            return;
        }
    }

    const QByteArray id = name.toUtf8();
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    // Uniqueness is checked against the stored database, not against the combo's entries.
    if (manager->HasUser(id.constData()))
    {
        delete manager;
        QMessageBox::critical(this, tr("Error"), tr("Invalid user name.\nName already in use."));
        return;
    }
    // When creation fails, the function returns with no message and nothing is added.
    if (!manager->CreateUser(id.constData(), id.constData()))
    {
        delete manager;
        dirty = true;
        return;
    }

    // The new profile starts from the default profile of the headset's mapped type, or of
    // HmdType_None with no HMD. The returned reference is kept in profiles and later released by
    // ReleaseProfiles or OnRemoveBtn.
    TAV::Profile* profile = manager->GetDefaultProfile(ToProfileHmdType(hmd ? hmd->Type : 0));
    delete manager;
    if (profile)
    {
        profile->SetValue("User", id.constData());
        profile->SetValue("Name", id.constData());
        const int position = InsertPosition(id.constData());
        profiles.InsertAt(TAV::UPInt(position), profile);
        form.ProfileCombo->insertItem(position, name);
        // When this is the first user, it becomes currentUser.
        if (profiles.GetSize() == 1)
            currentUser = TAV::String(id.constData());
        // Selecting shows the profile; an insert that already made it current
        // (the first user) has shown it through the combo's own signal.
        const int index = form.ProfileCombo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index != form.ProfileCombo->currentIndex())
            form.ProfileCombo->setCurrentIndex(index);
        else if (currentProfile != profile)
            OnProfileCombo(index);
    }
    dirty = true;
}

void ConfigWnd::OnRemoveBtn()
{
    if (QMessageBox::question(this, tr("Confirm"), tr("Are you sure you want to permanently remove this user?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    const int index = form.ProfileCombo->currentIndex();
    // An index outside the list, such as −1 on an empty combo, removes nothing.
    if (index < 0 || TAV::UPInt(index) >= profiles.GetSize())
        return;

    TAV::WProfileManager* manager = new TAV::WProfileManager();
    TAV::Profile* profile = profiles[TAV::UPInt(index)];
    const TAV::String user(profile->GetValue("User"));
    const bool removed = manager->RemoveUser(user.ToCStr());
    const bool noneLeft = removed && manager->GetUserCount() == 0;
    // When the last user is removed, the headset's default user is cleared.
    if (noneLeft && hmd)
        TAV::SetDefaultUserForHmd(manager, hmd, "");
    // Written before the combo moves on: showing the next user stores it as
    // the headset's default through a manager of its own, and this one must
    // not overwrite that save with its older copy of the database.
    delete manager;

    if (removed)
    {
        // currentProfile is cleared before the release so it never points at a released profile.
        // removeItem runs with signals on, so when another item becomes current, OnProfileCombo
        // shows and applies it.
        if (currentProfile == profile)
            currentProfile = nullptr;
        profiles.RemoveAt(TAV::UPInt(index));
        profile->Release();
        form.ProfileCombo->removeItem(index);
        // Once the last user is gone, the combo is emptied with its signals blocked, and the shown
        // profile and the remembered user are both cleared.
        if (noneLeft)
        {
            const bool blocked = form.ProfileCombo->blockSignals(true);
            form.ProfileCombo->clear();
            form.ProfileCombo->blockSignals(blocked);
            currentProfile = nullptr;
            currentUser = TAV::String();
            UpdateWidgetStates();
        }
    }
    dirty = true;
}

bool ConfigWnd::SaveProfiles()
{
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    TAV::String product, serial;
    // Product and serial are filled only when an HMD is open and the lookup succeeds; otherwise
    // every profile is stored with empty strings.
    const bool haveHmd = hmd && TAV::GetHmdProductAndSerial(manager, hmd, product, serial);

    if (!haveHmd)
        product = serial = TAV::String();
    for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
        TAV::StoreShownProfile(manager, profiles[i], product, serial);
    delete manager;
    // Success is judged from the manager's pending state after the manager is deleted, not from
    // the individual store calls.
    const bool saved = !TAV::WProfileManager::HasUnsavedChanges();
    ReportSaveResult(saved);
    return saved;
}

void ConfigWnd::ReportSaveResult(bool saved)
{
    // A successful save closes and frees any banner from an earlier failure.
    if (saved)
    {
        if (saveFailureBanner)
        {
            saveFailureBanner->close();
            saveFailureBanner->deleteLater();
        }
        saveFailureBanner = nullptr;
        return;
    }
    // While a failure banner exists, later failures add no second banner.
    if (saveFailureBanner)
        return;
    saveFailureBanner = ShowWarningBanner(
        tr("The profiles could not be saved (%1). The changes are kept and saving is tried again.")
            .arg(QString::fromUtf8(TAV::WProfileManager::GetLastSaveError().ToCStr())));
    // Closing the notice does not end the run of failures: it stays quiet
    // until a save succeeds.
}

int ConfigWnd::GetProfileCount() const
{
    return int(profiles.GetSize());
}

QString ConfigWnd::GetProfileUser(int index) const
{
    if (index < 0 || TAV::UPInt(index) >= profiles.GetSize())
        return QString();
    const char* user = profiles[TAV::UPInt(index)]->GetValue("User");
    return QString::fromUtf8(user ? user : "");
}

// Finds the shown profile by pointer identity. Returns −1 when no profile is shown.
int ConfigWnd::GetCurrentProfileIndex() const
{
    for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
        if (profiles[i] == currentProfile)
            return int(i);
    return -1;
}

void ConfigWnd::SelectProfileIndex(int index)
{
    // Indexes outside the combo are ignored. setCurrentIndex runs OnProfileCombo only when the
    // index actually changes.
    if (index >= 0 && index < form.ProfileCombo->count())
        form.ProfileCombo->setCurrentIndex(index);
}
