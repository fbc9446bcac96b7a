// Profile editing in the main window with a hand-written ProfileDB.json in a
// temporary HOME and the stand-in's second-generation headset: users
// created, refused and removed, every field edited, units switched, and
// the saved file read back with Qt's own JSON reader.

#include "ConfigWndTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSpacerItem>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace WindowTest;

// The product and serial match the tags of the headset entry in TwoUsers, and DefaultUser() looks
// up its entry by both of them.
const char* const Product = "VornZeph2";
const char* const Serial = "STANDIN00001";

// alice has a user-wide entry and a second entry tagged with alice and the product, while bob has
// only a user-wide entry. The entry tagged with the product and serial makes alice the default
// user. The tests read alice's metre values back in millimetres: an IPD of 0.064 becomes 64, and
// NeckEyeDistance [0.09, 0.15] becomes 90 and 150.
const char* const TwoUsers = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }, { "User": "bob", "Name": "bob" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female", "PlayerHeight": 1.7654, "EyeHeight": 1.67, "IPD": 0.064,
			          "EyeToNoseDist": [0.030, 0.034], "NeckEyeDistance": [0.09, 0.15] }
		}, {
			"tags":	[{ "User": "alice" }, { "Product": "VornZeph2" }],
			"vals":	{ "EyeCup": "A", "EyeReliefDial": 3, "MaxEyeToPlateDist": [0.030, 0.030],
			          "CustomEyeRender": true }
		}, {
			"tags":	[{ "User": "bob" }],
			"vals":	{ "Gender": "Male", "PlayerHeight": 1.80 }
		}, {
			"tags":	[{ "Product": "VornZeph2" }, { "Serial": "STANDIN00001" }],
			"vals":	{ "DefaultUser": "alice" }
		}]
})";

// Each test builds a window on a fresh database through StartWith, then drives the form's widgets.
// It checks both the widgets and the file that the next Poll() writes.
class ConfigWndProfileTest : public ConfigWndTest
{
protected:
    // Opens the window with the database and waits for the headset.
    void StartWith(const char* database)
    {
        // A null database writes nothing, so a test can place its own file or folder at
        // ProfileDB.json beforehand.
        if (database)
            WriteProfileDB(database);
        ASSERT_TRUE(Service.Start());
        MakeTray(Service.Port);
        OpenWindow();
        // The profile widgets only fill once the window has a headset, so the checks must not
        // start before this. The extra Poll() lets the window finish handling the connection.
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        Poll();
    }

    QJsonObject SavedDB()
    {
        // The path is the one that WriteProfileDB and the save-failure tests also use.
        QFile file(QString::fromStdString(ConfigDir() + "/ProfileDB.json"));
        // A missing file or a folder in the file's place yields an empty object, so lookups on it
        // return empty values rather than failing.
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        // Text that does not parse gives a null document, whose object() is empty as well.
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The values stored under exactly these tags, or an empty object.
    static QJsonObject Vals(const QJsonObject& db, const std::map<std::string, std::string>& tags)
    {
        // The first entry that matches is returned. Tag order does not matter, but the count must:
        // {{"User","alice"}} matches alice's user-wide entry and not her entry that also carries a
        // Product tag.
        for (const QJsonValue entry : db.value(QStringLiteral("TaggedData")).toArray())
        {
            const QJsonArray entryTags = entry.toObject().value(QStringLiteral("tags")).toArray();
            // Comparing counts first keeps a subset of tags from matching an entry that has more
            // tags.
            if (size_t(entryTags.size()) != tags.size())
                continue;
            bool same = true;
            for (const QJsonValue tag : entryTags)
            {
                const QJsonObject one = tag.toObject();
                // Each tag object is read by its first key only, and a tag name that is not in the
                // map fails the match.
                const std::string name = one.keys().value(0).toStdString();
                auto it = tags.find(name);
                if (it == tags.end() || one.value(one.keys().value(0)).toString().toStdString() != it->second)
                    same = false;
            }
            if (same)
                return entry.toObject().value(QStringLiteral("vals")).toObject();
        }
        return QJsonObject();
    }

    // The headset's default user as the file stores it.
    static std::string DefaultUser(const QJsonObject& db)
    {
        // A missing headset entry or field gives an empty string, which the tests use to mean that
        // no default is stored.
        return Vals(db, {{"Product", Product}, {"Serial", Serial}}).value(QStringLiteral("DefaultUser")).toString().toStdString();
    }

    // This reads the "User" id of each entry in file order, not the "Name".
    static std::vector<std::string> Users(const QJsonObject& db)
    {
        std::vector<std::string> out;
        for (const QJsonValue user : db.value(QStringLiteral("Users")).toArray())
            out.push_back(user.toObject().value(QStringLiteral("User")).toString().toStdString());
        return out;
    }

    // The items are listed in combo order, which the tests expect to be byte-wise sorted.
    std::vector<std::string> ComboItems()
    {
        std::vector<std::string> out;
        for (int i = 0; i < Window->Form().ProfileCombo->count(); ++i)
            out.push_back(Window->Form().ProfileCombo->itemText(i).toStdString());
        return out;
    }

    // Creates a user through the "+" button, answering the name box and any
    // error box; returns the titles and texts of the boxes seen.
    std::vector<ModalAnswerer::Seen> CreateUser(const QString& name)
    {
        // Ok answers any error box. The queued name answers the name prompt, and every box that
        // appears is recorded, so an empty result means the name was accepted.
        ModalAnswerer answers({QMessageBox::Ok});
        answers.Inputs.push_back(name);
        Window->Form().NewBtn->click();
        return answers.Boxes;
    }

    void SelectUser(const char* user)
    {
        // findText matches the whole text exactly. A failed ASSERT here returns only from this
        // helper, not from the test.
        const int index = Window->Form().ProfileCombo->findText(QString::fromLatin1(user));
        ASSERT_GE(index, 0) << user;
        Window->Form().ProfileCombo->setCurrentIndex(index);
    }
};

// --------------------------------------------------------------- users

TEST_F(ConfigWndProfileTest, LoadsUsersOfTheHeadsetWithItsDefaultSelected)
{
    // alice is selected because the headset entry names her. Her relief slider at 3 shows the dial
    // at 7, and the mirrored slider-to-dial relation is traced in
    // ReliefSliderMovesTheDialAndTheSpacer.
    StartWith(TwoUsers);
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(Window->Form().ProfileCombo->currentText().toStdString(), "alice");
    EXPECT_EQ(Window->Form().GenderCombo->currentText().toStdString(), "Female");
    EXPECT_EQ(Window->Form().ReliefDialSlider->value(), 3);
    EXPECT_EQ(Window->Form().ReliefDial->value(), 7);
    EXPECT_NEAR(Window->GetAdvancedDlg()->ui.IPDSpin->value(), 64.0, 1e-6);
    EXPECT_NEAR(Window->GetAdvancedDlg()->ui.NeckEyeHoriSpin->value(), 90.0, 1e-6);
    EXPECT_NEAR(Window->GetAdvancedDlg()->ui.NeckEyeVertSpin->value(), 150.0, 1e-6);
    EXPECT_TRUE(Window->GetAdvancedDlg()->ui.CustomDistortChk->isChecked());
    EXPECT_EQ(Window->GetProfileCount(), 2);
    EXPECT_EQ(Window->GetCurrentProfileIndex(), 0);
}

// The names "  Zed  " and " default " show that input is trimmed before the checks and before
// storing.
TEST_F(ConfigWndProfileTest, CreatedUsersAreTrimmedSortedByteWiseAndSaved)
{
    StartWith(TwoUsers);
    EXPECT_TRUE(CreateUser(QStringLiteral("  Zed  ")).empty());
    EXPECT_TRUE(CreateUser(QStringLiteral("Default")).empty()); // only the lower-case id is taken
    // Apostrophes, commas, dots, hyphens, spaces and a UTF-8 letter all pass the name check that
    // InvalidNamesAreRefused applies.
    EXPECT_TRUE(CreateUser(QStringLiteral("O'Neil'")).empty());
    EXPECT_TRUE(CreateUser(QString::fromUtf8("Jos\xc3\xa9 2.0, jr-")).empty());

    // Upper case sorts before lower case.
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"Default", "Jos\xc3\xa9 2.0, jr-", "O'Neil'", "Zed", "alice", "bob"}));
    // The last user created is shown, and below it is also saved as the headset's default.
    EXPECT_EQ(Window->Form().ProfileCombo->currentText().toStdString(), "Jos\xc3\xa9 2.0, jr-");
    // A new profile gets the headset's defaults.
    EXPECT_EQ(Window->Form().GenderCombo->currentIndex(), 0);
    // 1.778 m is the 70 inches that HeightConversions converts, and it is the height a new profile
    // starts with.
    EXPECT_NEAR(Window->GetCurrentProfile()->GetDoubleValue("PlayerHeight", 0), 1.778, 1e-6);

    // Edits only mark the window dirty; the file is written on a later poll, so SavedDB() before
    // this would show the old users.
    Poll(); // the next poll saves
    const QJsonObject db = SavedDB();
    // Byte order puts every upper-case initial before "alice" and "bob": D (0x44) < J < O < Z < a
    // (0x61).
    EXPECT_EQ(Users(db), (std::vector<std::string>{"Default", "Jos\xc3\xa9 2.0, jr-", "O'Neil'", "Zed", "alice", "bob"}));
    // The new user's entry is stored with the defaults filled in, not left empty.
    const QJsonObject zed = Vals(db, {{"User", "Zed"}});
    EXPECT_NEAR(zed.value(QStringLiteral("PlayerHeight")).toDouble(), 1.778, 1e-6);
    EXPECT_NEAR(zed.value(QStringLiteral("IPD")).toDouble(), 0.064, 1e-6);
    EXPECT_EQ(DefaultUser(db), "Jos\xc3\xa9 2.0, jr-");
}

TEST_F(ConfigWndProfileTest, InvalidNamesAreRefused)
{
    StartWith(TwoUsers);
    // The trimmed name is checked in this order: the reserved lower-case "default", then the
    // permitted characters, then whether the name is already in use. Each refusal shows exactly
    // one "Error" box.
    struct Case { const char* Name; const char* Message; };
    const Case cases[] = {
        {"default", "Invalid user name."},
        {" default ", "Invalid user name."},
        {"bob_1", "Invalid user name.\nOnly the following characters are permitted:\nA-Z, a-z, 0-9, and \"',.-\""},
        {"a/b", "Invalid user name.\nOnly the following characters are permitted:\nA-Z, a-z, 0-9, and \"',.-\""},
        {"alice", "Invalid user name.\nName already in use."},
    };
    // The same window takes every case, so a refused name must leave no trace that would affect
    // the next one.
    for (const Case& c : cases)
    {
        const std::vector<ModalAnswerer::Seen> boxes = CreateUser(QString::fromLatin1(c.Name));
        ASSERT_EQ(boxes.size(), 1u) << c.Name;
        EXPECT_EQ(boxes[0].Title, "Error");
        EXPECT_EQ(boxes[0].Text, c.Message) << c.Name;
    }
    // A name that trims to nothing is dropped silently, with no error box.
    EXPECT_TRUE(CreateUser(QStringLiteral("   ")).empty()); // blank: nothing asked, nothing made
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"alice", "bob"}));
    // After all the refusals the saved file still lists only the original users.
    Poll();
    EXPECT_EQ(Users(SavedDB()), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(ConfigWndProfileTest, RemovingAsksAndRemovesFromTheFile)
{
    StartWith(TwoUsers);
    // Removal acts on the user shown in the combo, so bob is selected first.
    SelectUser("bob");
    {
        // Answering No must leave both the combo and the profiles unchanged.
        ModalAnswerer answers({QMessageBox::No});
        Window->Form().RemoveBtn->click();
        ASSERT_EQ(answers.Boxes.size(), 1u);
        EXPECT_EQ(answers.Boxes[0].Title, "Confirm");
        EXPECT_EQ(answers.Boxes[0].Text, "Are you sure you want to permanently remove this user?");
    }
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"alice", "bob"}));
    {
        // The Yes answer is scoped so that the answerer only handles this click's confirmation.
        ModalAnswerer answers({QMessageBox::Yes});
        Window->Form().RemoveBtn->click();
    }
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"alice"}));
    // alice, the only one left, becomes the shown user.
    EXPECT_EQ(Window->Form().ProfileCombo->currentText().toStdString(), "alice");
    Poll();
    const QJsonObject db = SavedDB();
    EXPECT_EQ(Users(db), (std::vector<std::string>{"alice"}));
    // The removed user's tagged data is deleted along with the entry in the user list.
    EXPECT_TRUE(Vals(db, {{"User", "bob"}}).isEmpty());
}

TEST_F(ConfigWndProfileTest, RemovingTheLastUserClearsTheDefaultAndDisablesEditing)
{
    // OneUser comes from the shared test support.
    StartWith(OneUser);
    {
        ModalAnswerer answers({QMessageBox::Yes});
        Window->Form().RemoveBtn->click();
    }
    // With no profile, every widget that edits or acts on a profile is disabled, but New stays
    // enabled so a user can still be created.
    const Ui::ConfigWndClass& form = Window->Form();
    EXPECT_EQ(form.ProfileCombo->count(), 0);
    EXPECT_EQ(Window->GetCurrentProfile(), nullptr);
    for (QWidget* disabled : std::vector<QWidget*>{form.ProfileCombo, form.RemoveBtn, form.GenderCombo,
                                                   form.HeightSpin, form.ViewBtn, form.AdvancedBtn})
        EXPECT_FALSE(disabled->isEnabled()) << disabled->objectName().toStdString();
    EXPECT_TRUE(form.NewBtn->isEnabled());

    // Edits without a profile change nothing.
    form.GenderCombo->setCurrentIndex(1);
    // SetIPD and the gender change must be ignored when there is no current profile. The saved
    // file shows neither a user nor a default.
    Window->SetIPD(70);
    Poll();
    const QJsonObject db = SavedDB();
    EXPECT_TRUE(Users(db).empty());
    EXPECT_EQ(DefaultUser(db), "");
}

TEST_F(ConfigWndProfileTest, RemovingTheShownUserMakesTheNextShownOneTheDefault)
{
    // Three users make it possible to remove both an end item and to check which neighbour takes
    // over. Alice starts as the default.
    const char* const threeUsers = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "Alice", "Name": "Alice" }, { "User": "Bob", "Name": "Bob" },
		 { "User": "Carol", "Name": "Carol" }],
	"TaggedData":	[
		{ "tags": [{ "User": "Alice" }], "vals": { "Gender": "Female" } },
		{ "tags": [{ "User": "Bob" }], "vals": { "Gender": "Male" } },
		{ "tags": [{ "User": "Carol" }], "vals": { "Gender": "Female" } },
		{ "tags": [{ "Product": "VornZeph2" }, { "Serial": "STANDIN00001" }], "vals": { "DefaultUser": "Alice" } }]
})";
    // Removed is the user to delete, Shown is the user expected in the combo afterwards (and saved
    // as default), and Left is the remaining list.
    struct Case { const char* Removed; const char* Shown; std::vector<std::string> Left; };
    const Case cases[] = {
        {"Carol", "Bob", {"Alice", "Bob"}}, // the last item: the one before it is shown
        {"Alice", "Bob", {"Bob", "Carol"}}, // the first item: the next one is shown
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Removed);
        // Each case starts its own window and tray on a freshly written database, and the case
        // closes them at its end.
        StartWith(threeUsers);
        SelectUser(c.Removed);
        ASSERT_EQ(Window->Form().ProfileCombo->currentText().toStdString(), c.Removed);
        {
            ModalAnswerer answers({QMessageBox::Yes});
            Window->Form().RemoveBtn->click();
        }
        ASSERT_EQ(Window->Form().ProfileCombo->currentText().toStdString(), c.Shown);
        ASSERT_NE(Window->GetCurrentProfile(), nullptr);
        EXPECT_STREQ(Window->GetCurrentProfile()->GetValue("User"), c.Shown);

        // The file right after the removal, and after the next poll's save.
        for (int poll = 0; poll < 2; ++poll)
        {
            SCOPED_TRACE(poll);
            const QJsonObject db = SavedDB();
            EXPECT_EQ(Users(db), c.Left);
            EXPECT_EQ(DefaultUser(db), c.Shown);
            Poll();
        }

        // The next start shows the same user.
        CloseWindowAndTray();
        // Reopening against the same running service reloads the saved file, proving the new
        // default persists across starts.
        MakeTray(Service.Port);
        OpenWindow();
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        EXPECT_EQ(ComboItems(), c.Left);
        EXPECT_EQ(Window->Form().ProfileCombo->currentText().toStdString(), c.Shown);
        CloseWindowAndTray();
    }
}

// --------------------------------------------------------------- editing

TEST_F(ConfigWndProfileTest, EveryFieldIsEditedAndSaved)
{
    ::setenv("Tavrin_LibTAV_HSWToggleEnabled", "1", 1);
    StartWith(TwoUsers);
    Ui::ConfigWndClass& form = Window->Form();
    AdvancedDlg* advanced = Window->GetAdvancedDlg();
    ASSERT_FALSE(advanced->ui.DisableHSWChk->isHidden());

    form.GenderCombo->setCurrentIndex(1); // Male
    // MetricChk starts unchecked here, so one click switches to centimetres and 180 means 1.80 m.
    form.MetricChk->click();              // centimetres
    ASSERT_TRUE(form.HeightSpin->IsMetric());
    form.HeightSpin->setValue(180);
    form.EyeCupCombo->setCurrentIndex(1); // B
    // A slider value of 7 is stored as EyeReliefDial 7 in the per-product entry.
    form.ReliefDialSlider->setValue(7);
    advanced->ui.NeckEyeHoriSpin->setValue(100);
    advanced->ui.NeckEyeVertSpin->setValue(160);
    advanced->ui.IPDSpin->setValue(66);
    advanced->ui.CustomDistortChk->click(); // off
    {
        ModalAnswerer answers({QMessageBox::Ok});
        // Ticking the box raises a disclaimer, and answering Ok lets the tick stand.
        advanced->ui.DisableHSWChk->click();
        ASSERT_EQ(answers.Boxes.size(), 1u);
        EXPECT_EQ(answers.Boxes[0].Title, "Health and Safety Warning");
    }
    EXPECT_TRUE(advanced->ui.DisableHSWChk->isChecked());
    // The edits are held in memory until the poll saves them and clears the dirty flag.
    EXPECT_TRUE(Window->IsDirty());
    Poll();
    EXPECT_FALSE(Window->IsDirty());

    const QJsonObject db = SavedDB();
    // Gender, height, eye height, IPD and the eye distances are expected in alice's user-wide
    // entry.
    const QJsonObject user = Vals(db, {{"User", "alice"}});
    EXPECT_EQ(user.value(QStringLiteral("Gender")).toString().toStdString(), "Male");
    EXPECT_NEAR(user.value(QStringLiteral("PlayerHeight")).toDouble(), 1.80, 1e-6);
    // Eye height is derived from height for a male profile: 1.80 − 0.232 × 0.44538 = 1.80 −
    // 0.10333 ≈ 1.69667 m.
    EXPECT_NEAR(user.value(QStringLiteral("EyeHeight")).toDouble(), 1.80 - 0.232 * 0.44538, 1e-6);
    EXPECT_NEAR(user.value(QStringLiteral("IPD")).toDouble(), 0.066, 1e-6);
    const QJsonArray neck = user.value(QStringLiteral("NeckEyeDistance")).toArray();
    ASSERT_EQ(neck.size(), 2);
    // The 100 and 160 mm set in the dialog are stored in metres.
    EXPECT_NEAR(neck[0].toDouble(), 0.100, 1e-6);
    EXPECT_NEAR(neck[1].toDouble(), 0.160, 1e-6);
    // The IPD edit kept the asymmetry of 2 mm between the eyes.
    const QJsonArray nose = user.value(QStringLiteral("EyeToNoseDist")).toArray();
    ASSERT_EQ(nose.size(), 2);
    // A 2 mm IPD increase is split evenly across the two eyes: 0.030 becomes 0.031 and 0.034
    // becomes 0.035.
    EXPECT_NEAR(nose[0].toDouble(), 0.031, 1e-6);
    EXPECT_NEAR(nose[1].toDouble(), 0.035, 1e-6);

    // EyeCup, the relief dial, custom rendering and HSW are expected in the entry tagged with both
    // alice and the product.
    const QJsonObject device = Vals(db, {{"User", "alice"}, {"Product", Product}});
    EXPECT_EQ(device.value(QStringLiteral("EyeCup")).toString().toStdString(), "B");
    EXPECT_EQ(device.value(QStringLiteral("EyeReliefDial")).toInt(-1), 7);
    EXPECT_FALSE(device.value(QStringLiteral("CustomEyeRender")).toBool(true));
    EXPECT_FALSE(device.value(QStringLiteral("HSW")).toBool(true));
    // MaxEyeToPlateDist was not edited and must still be there with both values.
    EXPECT_EQ(device.value(QStringLiteral("MaxEyeToPlateDist")).toArray().size(), 2);

    // bob was not touched.
    const QJsonObject bob = Vals(db, {{"User", "bob"}});
    EXPECT_EQ(bob.value(QStringLiteral("Gender")).toString().toStdString(), "Male");
    EXPECT_NEAR(bob.value(QStringLiteral("PlayerHeight")).toDouble(), 1.80, 1e-6);

    // The unit choice is not kept in ProfileDB.json. It goes to the utility's own INI settings.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tavrin VR LLC"),
                       QStringLiteral("Tavrin Configuration Utility"));
    EXPECT_TRUE(settings.value(QStringLiteral("Metric")).toBool());
    ::unsetenv("Tavrin_LibTAV_HSWToggleEnabled");
}

TEST_F(ConfigWndProfileTest, RefusingTheWarningDisclaimerStoresNothing)
{
    ::setenv("Tavrin_LibTAV_HSWToggleEnabled", "", 1);
    StartWith(TwoUsers);
    AdvancedDlg* advanced = Window->GetAdvancedDlg();
    {
        // Cancelling the disclaimer must untick the box and must not write any HSW value to the
        // profile.
        ModalAnswerer answers({QMessageBox::Cancel});
        advanced->ui.DisableHSWChk->click();
        ASSERT_EQ(answers.Boxes.size(), 1u);
    }
    EXPECT_FALSE(advanced->ui.DisableHSWChk->isChecked());
    EXPECT_EQ(Window->GetCurrentProfile()->FindValue("HSW"), nullptr);
    ::unsetenv("Tavrin_LibTAV_HSWToggleEnabled");
}

TEST_F(ConfigWndProfileTest, SwitchingUnitsKeepsTheStoredHeight)
{
    StartWith(TwoUsers);
    Ui::ConfigWndClass& form = Window->Form();
    // Five clicks toggle the units an odd number of times. After every click the spin box's unit
    // must agree with the checkbox.
    for (int i = 0; i < 5; ++i)
    {
        form.MetricChk->click();
        EXPECT_EQ(form.HeightSpin->IsMetric(), form.MetricChk->isChecked());
    }
    ASSERT_TRUE(form.MetricChk->isChecked());
    // The stored height is 1.7654 m, which is 176.54 cm and shows as 177 with no decimals.
    EXPECT_EQ(form.HeightSpin->text().toStdString(), "177 cm");
    EXPECT_EQ(form.HeightSpin->decimals(), 0);
    // The box rounds its limits to whole centimetres.
    EXPECT_DOUBLE_EQ(form.HeightSpin->minimum(), 132.0);
    EXPECT_DOUBLE_EQ(form.HeightSpin->maximum(), 229.0);
    EXPECT_DOUBLE_EQ(form.HeightSpin->singleStep(), 1.0);
    form.MetricChk->click();
    // The same 1.7654 m is 69.50 inches, shown as 5 feet 9.5 inches with half-inch steps.
    EXPECT_EQ(form.HeightSpin->text().toStdString(), "5' 9.5\"");
    EXPECT_EQ(form.HeightSpin->decimals(), 1);
    EXPECT_DOUBLE_EQ(form.HeightSpin->minimum(), 52.0);
    EXPECT_DOUBLE_EQ(form.HeightSpin->maximum(), 90.0);
    EXPECT_DOUBLE_EQ(form.HeightSpin->singleStep(), 0.5);
    Poll();
    // Switching units only changes the display. The saved height keeps all its digits rather than
    // a rounded 1.77 or 1.765.
    EXPECT_DOUBLE_EQ(Vals(SavedDB(), {{"User", "alice"}}).value(QStringLiteral("PlayerHeight")).toDouble(), 1.7654);
}

TEST_F(ConfigWndProfileTest, HeightConversions)
{
    StartWith(TwoUsers);
    Ui::ConfigWndClass& form = Window->Form();
    // The imperial figures must be checked first, whatever unit the settings left behind.
    if (form.MetricChk->isChecked())
        form.MetricChk->click();
    struct Case { double Metres; double Imperial; double Metric; };
    const Case cases[] = {
        {1.76, 69.5, 176}, {1.80, 71, 180}, {1.778, 70, 178}, {1.7654, 69.5, 177}, {1.5, 59, 150},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Window->HeightToDisplay(c.Metres), c.Imperial) << c.Metres;
    // The conversion back from display is not rounded: 70 inches gives exactly 1.778 m.
    EXPECT_NEAR(Window->HeightFromDisplay(70), 70 * 2.54 / 100, 1e-6);
    form.MetricChk->click();
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Window->HeightToDisplay(c.Metres), c.Metric) << c.Metres;
    EXPECT_DOUBLE_EQ(Window->HeightFromDisplay(178), 1.78);

    // Eye height follows gender.
    struct Gender { int Index; double EyeHeight; };
    // At 177.8 cm (1.778 m), index 2 puts the eyes 0.0971 m below the height. Indices 1 and 0 both
    // put them 0.1033 m below, the same gap the Male edit above used.
    for (const Gender g : {Gender{2, 1.6809}, Gender{1, 1.6747}, Gender{0, 1.6747}})
    {
        form.GenderCombo->setCurrentIndex(g.Index);
        // The eye height is recomputed here from the height value passed in.
        Window->OnHeightSpin(177.8);
        EXPECT_NEAR(Window->GetCurrentProfile()->GetDoubleValue("EyeHeight", 0), g.EyeHeight, 5e-5) << g.Index;
    }
}

TEST_F(ConfigWndProfileTest, ReliefSliderMovesTheDialAndTheSpacer)
{
    StartWith(TwoUsers);
    Ui::ConfigWndClass& form = Window->Form();
    struct Case { int Slider; int Dial; int Spacer; };
    // The dial shows 10 minus the slider value, and the spacer width is four times the dial. For
    // example, a slider at 4 gives a dial of 6 and 24 pixels. The profile stores the slider value
    // itself.
    for (const Case c : {Case{10, 0, 0}, Case{0, 10, 40}, Case{4, 6, 24}})
    {
        form.ReliefDialSlider->setValue(c.Slider);
        EXPECT_EQ(form.ReliefDial->value(), c.Dial);
        EXPECT_EQ(form.ReliefSpacer->sizeHint().width(), c.Spacer);
        EXPECT_EQ(Window->GetCurrentProfile()->GetIntValue("EyeReliefDial", -1), c.Slider);
    }
    // The relief text shows the mean relief in millimetres.
    EXPECT_NE(Window->GetAdvancedDlg()->ui.EyeReliefTxt->text().toStdString().find(" mm"), std::string::npos);
}

TEST_F(ConfigWndProfileTest, IPDEditFollowsStoredEyePositionsWithoutPlateDistances)
{
    // Carol has eye positions but no per-product entry, so there are no plate distances.
    const char* database = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "carol", "Name": "carol" }],
	"TaggedData":	[{
			"tags":	[{ "User": "carol" }],
			"vals":	{ "IPD": 0.064, "EyeToNoseDist": [0.030, 0.034] }
		}]
})";
    StartWith(database);
    // Going from 64 to 60 mm takes 2 mm off each eye, so [0.030, 0.034] becomes [0.028, 0.032].
    Window->GetAdvancedDlg()->ui.IPDSpin->setValue(60);
    float nose[2] = {0, 0};
    ASSERT_EQ(Window->GetCurrentProfile()->GetFloatValues("EyeToNoseDist", nose, 2), 2);
    EXPECT_NEAR(nose[0], 0.028, 1e-6);
    EXPECT_NEAR(nose[1], 0.032, 1e-6);
    Poll();
    const QJsonArray saved = Vals(SavedDB(), {{"User", "carol"}}).value(QStringLiteral("EyeToNoseDist")).toArray();
    ASSERT_EQ(saved.size(), 2);
    // The saved pair must still add up to the new IPD.
    EXPECT_NEAR(saved[0].toDouble() + saved[1].toDouble(), 0.060, 1e-6);
}

TEST_F(ConfigWndProfileTest, UnreadableUserIsKeptInTheFile)
{
    // ghost is listed as a user but has no tagged data, so it is not offered in the combo.
    const char* database = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }, { "User": "ghost", "Name": "ghost" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female" }
		}]
})";
    StartWith(database);
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"alice"}));
    // A change to alice triggers a save, and the save must still write ghost to the user list.
    Window->Form().GenderCombo->setCurrentIndex(1);
    Poll();
    EXPECT_EQ(Users(SavedDB()), (std::vector<std::string>{"alice", "ghost"}));
}

TEST_F(ConfigWndProfileTest, DamagedDatabaseIsKeptByteForByte)
{
    // The bytes are written directly rather than through WriteProfileDB, and StartWith(nullptr)
    // then leaves them in place.
    const QByteArray damaged("{ \"Tavrin Profile Version\": 2, \"Users\": [ {\"User\": \"al");
    QDir().mkpath(QString::fromStdString(ConfigDir()));
    {
        QFile file(QString::fromStdString(ConfigDir() + "/ProfileDB.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    StartWith(nullptr);
    EXPECT_EQ(Window->Form().ProfileCombo->count(), 0);
    // The damaged file cannot stop a new user being created and edited.
    EXPECT_TRUE(CreateUser(QStringLiteral("dave")).empty());
    Window->Form().GenderCombo->setCurrentIndex(2);
    Window->Form().ReliefDialSlider->setValue(5);
    Poll();

    // Whatever was written, the damaged bytes survive whole.
    bool found = false;
    // The damaged bytes may have been moved to another name, so every file in the folder is
    // checked.
    for (const QFileInfo& info : QDir(QString::fromStdString(ConfigDir())).entryInfoList(QDir::Files))
    {
        QFile file(info.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (file.readAll() == damaged)
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(ConfigWndProfileTest, TrayProfileMenuReadsAndSelectsUsers)
{
    // These are the accessors used by the tray's profile menu. They index users in combo order.
    StartWith(TwoUsers);
    ASSERT_EQ(Window->GetProfileCount(), 2);
    EXPECT_EQ(Window->GetProfileUser(1).toStdString(), "bob");
    // Indices past either end return an empty name instead of failing.
    EXPECT_TRUE(Window->GetProfileUser(2).isEmpty());
    EXPECT_TRUE(Window->GetProfileUser(-1).isEmpty());
    Window->SelectProfileIndex(1);
    EXPECT_EQ(Window->GetCurrentProfileIndex(), 1);
    EXPECT_EQ(Window->Form().GenderCombo->currentText().toStdString(), "Male");
    // Selecting an index outside the list must keep the current profile, so the form still shows
    // bob.
    Window->SelectProfileIndex(7); // out of range: nothing changes
    EXPECT_EQ(Window->GetCurrentProfileIndex(), 1);
}

// ---------------------------------------------- failed saves, damaged files

// Ways a save fails, each with its cure and the reason the user is given.
struct SaveBlocker
{
    // Name labels the case in the trace output.
    const char* Name;
    // Reason is the text expected after the path in both the save-failure banner and the close
    // box.
    std::string Reason;
    bool KeepsFile; // the old file stays in place while saves fail
    // Block and Cure return false when the system calls fail, and the tests ASSERT on that result.
    // Cure must run so that later cases and tests can write the file again.
    std::function<bool(const std::string& dbPath)> Block;
    std::function<bool(const std::string& dbPath)> Cure;
};

// A file-size limit stands for a full disk: writing past it fails, and
// SIGXFSZ is ignored so that the write only reports it.
bool LimitFileSize(bool on)
{
    // The old limit and action are kept across calls, so a call with true must come before each
    // call with false.
    static struct sigaction oldAction;
    static struct rlimit oldLimit;
    if (!on)
        return ::setrlimit(RLIMIT_FSIZE, &oldLimit) == 0 && ::sigaction(SIGXFSZ, &oldAction, nullptr) == 0;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (::getrlimit(RLIMIT_FSIZE, &oldLimit) != 0 || ::sigaction(SIGXFSZ, &ignore, &oldAction) != 0)
        return false;
    struct rlimit limit = oldLimit;
    // A 16-byte limit is smaller than any profile database, so each save fails with EFBIG. That is
    // why its Reason is strerror(EFBIG).
    limit.rlim_cur = 16;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The full disk first: the folder's cure leaves no old file to keep.
const SaveBlocker SaveBlockers[] = {
    {"full disk", std::strerror(EFBIG), true,
     [](const std::string&) { return LimitFileSize(true); },
     [](const std::string&) { return LimitFileSize(false); }},
    {"folder in the file's place", "it is not a regular file", false,
     [](const std::string& db) { return ::unlink(db.c_str()) == 0 && ::mkdir(db.c_str(), 0755) == 0; },
     [](const std::string& db) { return ::rmdir(db.c_str()) == 0; }},
};
// The close test uses only this case. Its Block needs an existing ProfileDB.json to unlink.
const SaveBlocker& FolderInThePlace = SaveBlockers[1];

// Both blockers run against one window in order. Each round makes a new edit so that there is
// always something unsaved.
TEST_F(ConfigWndProfileTest, FailedSavesKeepTheEditsAndSayWhyOncePerRun)
{
    const std::string db = ConfigDir() + "/ProfileDB.json";
    // Banners are compared by this prefix because the rest of the text depends on the blocker's
    // reason.
    const std::string notice = "The profiles could not be saved (Cannot write '" + db + "': ";
    StartWith(TwoUsers);
    bool male = false;
    for (const SaveBlocker& blocker : SaveBlockers)
    {
        SCOPED_TRACE(blocker.Name);
        // Alternating between Male (index 1) and Female (index 2) makes each round a real change
        // that leaves the window dirty.
        male = !male;
        Window->Form().GenderCombo->setCurrentIndex(male ? 1 : 2);
        ASSERT_TRUE(Window->IsDirty());
        ASSERT_TRUE(blocker.Block(db));
        std::vector<bool> dirty;
        // Four failing polls must all keep the edits pending, and the banner check below expects a
        // single notice for all of them.
        for (int i = 0; i < 4; ++i)
        {
            Poll();
            dirty.push_back(Window->IsDirty());
        }
        std::vector<std::string> shown;
        for (WarningBox* box : Banners())
            if (box->isVisible() && box->GetMessage().toStdString().compare(0, notice.size(), notice) == 0)
                shown.push_back(box->GetMessage().toStdString());
        // The cure runs before any EXPECT so that a failed check cannot leave the limit or the
        // folder behind.
        ASSERT_TRUE(blocker.Cure(db));

        EXPECT_EQ(dirty, std::vector<bool>(4, true));
        // Told once for the whole run of failures, with the file and the reason.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], notice + blocker.Reason + "). The changes are kept and saving is tried again.");

        // The next poll writes the kept edits, and the notice goes.
        Poll();
        EXPECT_FALSE(Window->IsDirty());
        EXPECT_EQ(VisibleBanners("The profiles could not be saved"), 0);
        const QJsonObject saved = SavedDB();
        EXPECT_EQ(Vals(saved, {{"User", "alice"}}).value(QStringLiteral("Gender")).toString().toStdString(),
                  male ? "Male" : "Female");
        EXPECT_EQ(Vals(saved, {{"User", "bob"}}).value(QStringLiteral("Gender")).toString().toStdString(), "Male");
        // Only when the failed saves kept the old file do the user list and bob's data survive
        // into the next save. bob's gender is checked in every round.
        if (blocker.KeepsFile)
        {
            EXPECT_EQ(Users(saved), (std::vector<std::string>{"alice", "bob"}));
        }
        // One more poll with nothing new to save must not bring the notice back.
        Poll();
        EXPECT_EQ(VisibleBanners("The profiles could not be saved"), 0);
    }
}

TEST_F(ConfigWndProfileTest, ClosingAfterAFailedSaveSaysTheEditsAreLost)
{
    const std::string db = ConfigDir() + "/ProfileDB.json";
    // The failed run last: its edits stay unsaved in this process.
    for (const SaveBlocker* blocker : {static_cast<const SaveBlocker*>(nullptr), &FolderInThePlace})
    {
        SCOPED_TRACE(blocker ? blocker->Name : "nothing in the way");
        StartWith(TwoUsers);
        Window->Form().GenderCombo->setCurrentIndex(1);
        if (blocker)
        {
            ASSERT_TRUE(blocker->Block(db));
        }
        std::vector<ModalAnswerer::Seen> boxes;
        {
            // Ok answers the box that reports lost edits on close, if one appears, and the box is
            // recorded.
            ModalAnswerer answers({QMessageBox::Ok});
            Window->close();
            boxes = answers.Boxes;
        }
        if (blocker)
        {
            // The cure runs before the checks so that a failed ASSERT cannot leave a folder at the
            // database path.
            ASSERT_TRUE(blocker->Cure(db));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Title, "Profiles Not Saved");
            EXPECT_EQ(boxes[0].Text, "The profiles could not be saved, so the changes made to them are lost.\n"
                                     "Cannot write '" + db + "': " + blocker->Reason);
        }
        else
        {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(Vals(SavedDB(), {{"User", "alice"}}).value(QStringLiteral("Gender")).toString().toStdString(),
                      "Male");
        }
        // Each pass stops the service and deletes the file so that the next pass starts from
        // TwoUsers again.
        CloseWindowAndTray();
        Service.Stop();
        QFile::remove(QString::fromStdString(db));
    }
}

TEST_F(ConfigWndProfileTest, UnreadableDatabaseIsNamedOnceAndKept)
{
    const std::string db = ConfigDir() + "/ProfileDB.json";
    // Content is written as the database file, and Reason is the text expected after the path in
    // the read-failure notice.
    struct Case
    {
        const char* Name;
        const char* Content; // null: a folder in the file's place
        const char* Reason;
    };
    // The "garbage" case is bytes that are not JSON. Each reason is the exact text the notice must
    // contain.
    const Case cases[] = {
        {"truncated", "{ \"Tavrin Profile Version\": 2, \"Users\": [ {\"User\": \"al", "Syntax Error: Missing closing brace"},
        {"garbage", "\x89PNG\r\n\x1a\n", "Syntax Error: Invalid syntax"},
        {"folder", nullptr, "it is not a regular file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        if (c.Content)
            WriteProfileDB(c.Content);
        else
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(db)));
        // StartWith(nullptr) keeps the file or folder placed just above.
        StartWith(nullptr);
        const std::string notice = "The profiles could not be read (Cannot read '" + db + "': " + c.Reason +
                                   "). The file is kept; it will be set aside when the profiles are next saved.";
        // Loaded at the window's start, again for the headset and once more here.
        Window->LoadProfiles(Window->GetHmd());
        Poll();
        // Despite three loads, exactly one read-failure banner is visible, and it carries the full
        // text.
        EXPECT_EQ(VisibleBanners(notice), 1);
        EXPECT_EQ(VisibleBanners("The profiles could not be read"), 1);
        // No users are offered from a database that cannot be read.
        EXPECT_EQ(Window->Form().ProfileCombo->count(), 0);

        // Still there, untouched, as long as nothing was saved.
        if (c.Content)
        {
            QFile file(QString::fromStdString(db));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray(c.Content));
        }
        else
        {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(db)).isDir());
        }
        // Each case removes the whole folder so that the next case's file or directory starts from
        // an empty folder.
        CloseWindowAndTray();
        Service.Stop();
        QDir(QString::fromStdString(ConfigDir())).removeRecursively();
    }
}

// --------------------------------------------------------- advanced dialog

TEST_F(ConfigWndProfileTest, AdvancedDialogLimitsAndKeepsItsValues)
{
    StartWith(TwoUsers);
    AdvancedDlg* advanced = Window->GetAdvancedDlg();
    // The dialog is not modal, so it can be shown and driven without an answerer.
    Window->Form().AdvancedBtn->click();
    EXPECT_TRUE(advanced->isVisible());
    EXPECT_FALSE(advanced->isModal());
    EXPECT_EQ(advanced->windowTitle().toStdString(), "Advanced Configuration");

    QDoubleSpinBox* neck = advanced->ui.NeckEyeHoriSpin;
    // The neck spin box clamps to the range 10 to 500 mm and steps by 10.
    neck->setValue(600);
    EXPECT_DOUBLE_EQ(neck->value(), 500);
    neck->setValue(5);
    EXPECT_DOUBLE_EQ(neck->value(), 10);
    neck->setValue(90);
    neck->stepUp();
    EXPECT_DOUBLE_EQ(neck->value(), 100);
    EXPECT_EQ(advanced->ui.IPDSpin->text().toStdString(), "64.0 mm");
    // The IPD steps by 0.1 mm and clamps at 75 mm.
    advanced->ui.IPDSpin->stepUp();
    EXPECT_EQ(advanced->ui.IPDSpin->text().toStdString(), "64.1 mm");
    advanced->ui.IPDSpin->setValue(80);
    EXPECT_DOUBLE_EQ(advanced->ui.IPDSpin->value(), 75);

    // Closing with OK and reopening must keep the values entered, not reset them from the profile.
    advanced->ui.okButton->click();
    EXPECT_FALSE(advanced->isVisible());
    Window->Form().AdvancedBtn->click();
    EXPECT_TRUE(advanced->isVisible());
    EXPECT_DOUBLE_EQ(neck->value(), 100);
    EXPECT_DOUBLE_EQ(advanced->ui.IPDSpin->value(), 75);
}

TEST_F(ConfigWndProfileTest, MeasureButtonShowsTheHeadsetsDialPicture)
{
    StartWith(TwoUsers);
    AdvancedDlg* advanced = Window->GetAdvancedDlg();
    Window->Form().AdvancedBtn->click();
    ASSERT_TRUE(advanced->ui.MeasureBtn->isEnabled());

    QImage icon;
    {
        // Cancel closes the measurement box, and no further dialog follows.
        ModalAnswerer answers({QMessageBox::Cancel});
        advanced->ui.MeasureBtn->click();
        ASSERT_EQ(answers.Boxes.size(), 1u); // cancelled: nothing else opens
        EXPECT_EQ(answers.Boxes[0].Title, "Eye Measurement");
        icon = answers.Boxes[0].Icon;
    }
    ASSERT_FALSE(icon.isNull());
    // Both images are converted to ARGB32 before comparing, so a difference in format alone cannot
    // fail the check.
    EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32),
              QImage(QStringLiteral(":/TavrinAssets/Zeph2Dial.png")).convertToFormat(QImage::Format_ARGB32));
}

} // namespace
