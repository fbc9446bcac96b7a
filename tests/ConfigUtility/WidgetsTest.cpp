// The custom widgets: distance box texts and parsing, the fading notice,
// the dial drawn from its picture strip, the banner and the link buttons.

#include "FadeLabel.h"
#include "FileButton.h"
#include "KBButton.h"
#include "QDistSpinBox.h"
#include "VornDial.h"
#include "WarningBox.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// ------------------------------------------------------------ QDistSpinBox

struct TextCase { double Inches; const char* Text; };

// Below 12 inches no feet are shown. Otherwise the whole feet come first and the rest is shown
// whole, or with one decimal. For example, 70.5 gives 5 feet and 10.5, so it reads 5' 10.5".
TEST(QDistSpinBoxTest, FeetAndInchesText)
{
    const TextCase cases[] = {
        {70.0, "5' 10\""},
        {70.5, "5' 10.5\""},
        {11.0, "11\""},
        {11.5, "11.5\""},
        {12.0, "1' 0\""},
        {0.0, "0\""},
        {69.99999, "5' 10.0\""},   // rest 9.99999 is not within 0.0001 of 9
        {72.00005, "6' 0\""},      // within 0.0001 counts as whole
        {90.0, "7' 6\""},
    };
    QDistSpinBox box;
    box.SetUnits(QDistSpinBox::FeetInches);
    for (const TextCase& c : cases)
        EXPECT_EQ(box.textFromValue(c.Inches).toStdString(), c.Text) << c.Inches;
}

struct ParseCase { const char* Text; double Inches; };

TEST(QDistSpinBoxTest, FeetAndInchesParse)
{
    // The expectations pin these rules. A bare number is feet, so 5.5 gives 66. A number with " is
    // inches. Text after " is ignored. Junk after a feet mark keeps the feet. Junk right after a
    // number gives 0. Without a feet mark, "5 10" gives 10.
    const ParseCase cases[] = {
        {"5' 10\"", 70.0},
        {"5'10", 70.0},
        {"5' 11\"", 71.0},
        {"  5' 11\"", 71.0},
        {"70\"", 70.0},
        {"70\" and more", 70.0},
        {"6", 72.0},
        {"5.5", 66.0},
        {"5' x", 60.0},
        {"5'", 60.0},
        {"5 10", 10.0},
        {"5 10\"", 10.0},
        {"5' 10x", 0.0},
        {"5x", 0.0},
        {"x5", 0.0},
        {"", 0.0},
        {".5\"", 0.5},
        {"5' 10.5\"", 70.5},
        // Longer than the parse buffer: refused rather than cut to another height.
        {"5' 10\"                                  ", 0.0},
    };
    QDistSpinBox box;
    box.SetUnits(QDistSpinBox::FeetInches);
    for (const ParseCase& c : cases)
        EXPECT_DOUBLE_EQ(box.valueFromText(QString::fromLatin1(c.Text)), c.Inches) << '"' << c.Text << '"';
}

TEST(QDistSpinBoxTest, EveryPrintedHeightParsesBack)
{
    QDistSpinBox box;
    box.SetUnits(QDistSpinBox::FeetInches);
    // Half-inch steps are exact in binary, so DOUBLE_EQ can demand an exact round trip.
    for (double inches = 52.0; inches <= 90.0; inches += 0.5)
        EXPECT_DOUBLE_EQ(box.valueFromText(box.textFromValue(inches)), inches) << inches;
}

TEST(QDistSpinBoxTest, MetricUnitsUseDecimalTextAndSuffix)
{
    struct Case { int Unit; int Decimals; double Value; const char* Text; const char* Suffix; };
    // The inch unit also behaves like a decimal unit: the text is a plain number, and the suffix
    // comes from the unit.
    const Case cases[] = {
        {QDistSpinBox::Centimetres, 0, 178.0, "178", " cm"},
        {QDistSpinBox::Millimetres, 1, 64.5, "64.5", " mm"},
        {QDistSpinBox::Inches, 1, 70.5, "70.5", " in"},
    };
    for (const Case& c : cases)
    {
        QDistSpinBox box;
        box.SetUnits(c.Unit);
        box.setDecimals(c.Decimals);
        // The range is widened so setValue is not clamped.
        box.setRange(0, 1000);
        EXPECT_EQ(box.suffix().toStdString(), c.Suffix);
        EXPECT_EQ(box.textFromValue(c.Value).toStdString(), c.Text);
        // Parsing accepts the suffix the box itself shows.
        EXPECT_DOUBLE_EQ(box.valueFromText(QString::fromLatin1(c.Text) + box.suffix()), c.Value);
        box.setValue(c.Value);
        EXPECT_EQ(box.text().toStdString(), std::string(c.Text) + c.Suffix);
    }
}

TEST(QDistSpinBoxTest, NewBoxHasNoUnitAndShowsNothing)
{
    // Unit code 0 formats nothing and parses everything to 0.
    QDistSpinBox box;
    EXPECT_FALSE(box.IsMetric());
    EXPECT_EQ(box.GetUnits(), 0);
    EXPECT_TRUE(box.textFromValue(178.0).isEmpty());
    EXPECT_DOUBLE_EQ(box.valueFromText(QStringLiteral("178")), 0.0);
}

TEST(QDistSpinBoxTest, SetUnitsLeavesRangeStepDecimalsAndValue)
{
    QDistSpinBox box;
    box.setDecimals(1);
    box.setRange(52, 90);
    box.setSingleStep(0.5);
    box.setValue(70.0);
    box.setSuffix(QStringLiteral(" kept"));

    // An unknown code changes only the unit and the metric flag. Known codes also set the suffix,
    // and FeetInches empties it.
    box.SetUnits(5); // not in the table: code and metric flag only
    EXPECT_TRUE(box.IsMetric());
    EXPECT_EQ(box.suffix().toStdString(), " kept");

    box.SetUnits(QDistSpinBox::FeetInches);
    EXPECT_FALSE(box.IsMetric());
    EXPECT_TRUE(box.suffix().isEmpty());
    EXPECT_EQ(box.decimals(), 1);
    EXPECT_DOUBLE_EQ(box.minimum(), 52.0);
    EXPECT_DOUBLE_EQ(box.maximum(), 90.0);
    EXPECT_DOUBLE_EQ(box.singleStep(), 0.5);
    EXPECT_DOUBLE_EQ(box.value(), 70.0);
    // The value was kept, so only its text changes.
    EXPECT_EQ(box.text().toStdString(), "5' 10\"");
}

TEST(QDistSpinBoxTest, ImperialValidationIsNeverInvalid)
{
    QDistSpinBox box;
    box.SetUnits(QDistSpinBox::FeetInches);
    struct Case { const char* Text; QValidator::State State; };
    const Case cases[] = {
        {"5' 11\"", QValidator::Acceptable},
        {"6", QValidator::Acceptable},
        {"", QValidator::Intermediate},
        {"abc", QValidator::Intermediate},
        {"5x", QValidator::Intermediate},
    };
    for (const Case& c : cases)
    {
        QString text = QString::fromLatin1(c.Text);
        // Any position works; the check is that validate moves neither the cursor nor the text.
        int pos = 2;
        EXPECT_EQ(box.validate(text, pos), c.State) << c.Text;
        EXPECT_EQ(pos, 2);
        EXPECT_EQ(text.toStdString(), c.Text);
    }
}

TEST(QDistSpinBoxTest, TypedFeetAndInchesBecomeInches)
{
    QDistSpinBox box;
    box.SetUnits(QDistSpinBox::FeetInches);
    box.setDecimals(1);
    box.setRange(52, 90);
    box.setSingleStep(0.5);
    box.setValue(60.0);
    QLineEdit* edit = box.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);

    // The old-style SIGNAL macro ties the spy to the double overload.
    QSignalSpy changed(&box, SIGNAL(valueChanged(double)));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("5' 11\""));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(box.value(), 71.0);
    EXPECT_GE(changed.count(), 1);

    // A text that reads as 0 cannot be accepted: the last good value stays.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("abc"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Forces the typed text to be read again, in case Return alone did not.
    box.interpretText();
    EXPECT_DOUBLE_EQ(box.value(), 71.0);
}

TEST(QDistSpinBoxTest, StepsInImperialModeStayInInchesAndRange)
{
    QDistSpinBox box;
    box.SetUnits(QDistSpinBox::FeetInches);
    box.setDecimals(1);
    box.setRange(52, 90);
    box.setSingleStep(0.5);
    // A half step below the maximum: the first step reaches 90, and later steps stay there.
    box.setValue(89.5);
    box.stepUp();
    EXPECT_DOUBLE_EQ(box.value(), 90.0);
    EXPECT_EQ(box.text().toStdString(), "7' 6\"");
    box.stepUp();
    EXPECT_DOUBLE_EQ(box.value(), 90.0);
    box.setValue(52.0);
    box.stepDown();
    EXPECT_DOUBLE_EQ(box.value(), 52.0);
}

// --------------------------------------------------------------- FadeLabel

std::string AlphaSheet(int alpha)
{
    // Alpha runs 0 to 255 and is used in all three colours, so text and border fade with the
    // background.
    const std::string a = std::to_string(alpha);
    return "background-color:rgba(204,229,255," + a + "); color:rgba(0,0,0," + a +
           "); border:1px solid rgba(0,0,0," + a + ");";
}

TEST(FadeLabelTest, FadesInOverFifteenTicksThenStops)
{
    FadeLabel label;
    // Construction already takes the first of 15 steps. 255 / 15 = 17, which is the alpha after
    // one step.
    EXPECT_FLOAT_EQ(label.GetOpacity(), 1.0f / 15.0f);
    EXPECT_EQ(label.styleSheet().toStdString(), AlphaSheet(17));
    EXPECT_TRUE(label.IsFading());

    int ticks = 1;
    // Timer events are sent by hand, so no real time passes. The cap of 40 ends the loop even if
    // fading never stops.
    while (label.IsFading() && ticks < 40)
    {
        QTimerEvent tick(0);
        QCoreApplication::sendEvent(&label, &tick);
        ++ticks;
    }
    EXPECT_FALSE(label.IsFading());
    // 15 or 16 ticks allows for float rounding on the last step.
    EXPECT_GE(ticks, 15);
    EXPECT_LE(ticks, 16);
    EXPECT_FLOAT_EQ(label.GetOpacity(), 1.0f);
    // At full opacity the step turns negative, ready to fade out.
    EXPECT_FLOAT_EQ(label.GetStep(), -1.0f / 15.0f);
    EXPECT_EQ(label.styleSheet().toStdString(), AlphaSheet(255));
}

// ---------------------------------------------------------------- VornDial

QImage ExpectedFrame(int index, const QSize& size)
{
    // Frames sit side by side, 64 pixels wide each. The cut frame is scaled the way the dial is
    // expected to scale it, then converted to Drawn's format so pixels compare directly.
    const QImage strip(QStringLiteral(":/TavrinAssets/ReliefDial.png"));
    return QPixmap::fromImage(strip.copy(64 * index, 0, 64, strip.height()))
        .scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Largest channel difference between two pictures of one size; 256 when
// the sizes differ. Blending may round by a step or two.
int MaxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QImage Drawn(VornDial& dial)
{
    QImage image(dial.size(), QImage::Format_ARGB32_Premultiplied);
    // Starts transparent, and DrawChildren without DrawWindowBackground leaves only the dial's own
    // painting.
    image.fill(Qt::transparent);
    dial.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(VornDialTest, StripHoldsElevenFrames)
{
    const QImage strip(QStringLiteral(":/TavrinAssets/ReliefDial.png"));
    ASSERT_FALSE(strip.isNull());
    // One 64-pixel square per frame.
    EXPECT_EQ(strip.width(), 64 * VornDial::FrameCount);
    EXPECT_EQ(strip.height(), 64);
}

TEST(VornDialTest, FramesAreEmptyUntilResizedThenFitTheWidget)
{
    VornDial dial;
    // A maximum of 10 gives values 0 to 10, one per frame.
    EXPECT_EQ(dial.maximum(), 10);
    for (int i = 0; i < VornDial::FrameCount; ++i)
        EXPECT_TRUE(dial.GetFrame(i).isNull());
    dial.setFixedSize(56, 56);
    dial.show();
    // Lets the show and resize events arrive, which is when frames are made.
    QCoreApplication::processEvents();
    for (int i = 0; i < VornDial::FrameCount; ++i)
        EXPECT_EQ(dial.GetFrame(i).size(), QSize(56, 56)) << i;
}

TEST(VornDialTest, PaintsTheFrameOfItsValue)
{
    VornDial dial;
    dial.setFixedSize(56, 56);
    dial.show();
    QCoreApplication::processEvents();

    struct Case { int Value; int Frame; };
    for (const Case c : {Case{0, 0}, Case{10, 10}, Case{4, 4}})
    {
        dial.setValue(c.Value);
        EXPECT_LE(MaxDifference(Drawn(dial), ExpectedFrame(c.Frame, dial.size())), 2) << c.Value;
    }
    // The frames really differ, so the comparison above tells them apart.
    EXPECT_GT(MaxDifference(ExpectedFrame(0, dial.size()), ExpectedFrame(10, dial.size())), 100);
}

// -------------------------------------------------------------- WarningBox

TEST(WarningBoxTest, FormMatchesItsLayout)
{
    WarningBox box;
    EXPECT_EQ(box.objectName().toStdString(), "WarningBox");
    EXPECT_EQ(box.windowTitle().toStdString(), "Form");
    EXPECT_TRUE(box.autoFillBackground());
    QLabel* mark = box.findChild<QLabel*>(QStringLiteral("label_5"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text().toStdString(), "!");
    EXPECT_EQ(mark->styleSheet().toStdString(), "color: red");
    EXPECT_EQ(box.GetMessage().toStdString(), "Error Text");
    QPushButton* close = box.findChild<QPushButton*>(QStringLiteral("pushButton"));
    ASSERT_EQ(close, box.GetCloseButton());
    EXPECT_TRUE(close->isFlat());
    EXPECT_TRUE(close->text().isEmpty());
    EXPECT_FALSE(close->icon().isNull());
}

TEST(WarningBoxTest, SetMessageKeepsWhatIsNotGiven)
{
    WarningBox box;
    // 255, 255, 173 in hex are ff, ff, ad.
    box.SetMessage(QStringLiteral("The service is not connected"), QColor(255, 255, 173));
    EXPECT_EQ(box.GetMessage().toStdString(), "The service is not connected");
    EXPECT_EQ(box.styleSheet().toStdString(), "background:#ffffad");

    // A null message and an invalid colour leave both as they were.
    box.SetMessage(QString(), QColor());
    EXPECT_EQ(box.GetMessage().toStdString(), "The service is not connected");
    EXPECT_EQ(box.styleSheet().toStdString(), "background:#ffffad");

    // An empty but non-null message does replace the text.
    box.SetMessage(QStringLiteral(""), QColor(Qt::red));
    EXPECT_TRUE(box.GetMessage().isEmpty());
    EXPECT_EQ(box.styleSheet().toStdString(), "background:#ff0000");

    // A colour given in another spec still names its RGB form.
    box.SetMessage(QString(), QColor::fromHsv(60, 255, 255));
    EXPECT_EQ(box.styleSheet().toStdString(), "background:#ffff00");
}

TEST(WarningBoxTest, CloseButtonHidesAndSignalsOnce)
{
    QWidget parent;
    WarningBox* box = new WarningBox(&parent);
    // Shown through its parent, the box is visible too.
    parent.show();
    ASSERT_TRUE(box->isVisible());
    QSignalSpy closed(box, SIGNAL(closeButtonPressed()));
    QTest::mouseClick(box->GetCloseButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->parent(), &parent); // hidden, not deleted
}

TEST(WarningBoxTest, AddedButtonsGoToTheButtonRow)
{
    WarningBox box;
    QHBoxLayout* row = qobject_cast<QHBoxLayout*>(box.GetButtons()->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->count(), 0);

    QPushButton* own = new QPushButton(QStringLiteral("Retry"));
    // Three overloads: an existing button, an icon, or an icon file path. Buttons are added to the
    // row in call order.
    box.AddButton(own);
    QPushButton* fromIcon = box.AddButton(QIcon(QStringLiteral(":/TavrinAssets/KB.png")));
    QPushButton* fromFile = box.AddButton(QStringLiteral(":/TavrinAssets/Folder.png"));
    ASSERT_EQ(row->count(), 3);
    EXPECT_EQ(row->itemAt(0)->widget(), own);
    EXPECT_EQ(row->itemAt(1)->widget(), fromIcon);
    EXPECT_EQ(row->itemAt(2)->widget(), fromFile);
    for (QPushButton* made : {fromIcon, fromFile})
    {
        EXPECT_TRUE(made->isFlat());
        EXPECT_TRUE(made->text().isEmpty());
        EXPECT_FALSE(made->icon().isNull());
        // Made buttons share the close button's style.
        EXPECT_EQ(made->style(), box.GetCloseButton()->style());
    }
}

// ------------------------------------------------------ KBButton, FileButton

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& url) { Opened.append(url); }
};

TEST(LinkButtonTest, ArticleButtonOpensArticleAddress)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    // The base address is shared by all buttons, so it is saved here and restored at the end.
    const QString saved = KBButton::ArticleBaseAddress();
    KBButton::SetArticleBaseAddress(QStringLiteral("https://support.example.test/kb/"));

    KBButton button(4021);
    EXPECT_TRUE(button.isFlat());
    EXPECT_FALSE(button.icon().isNull());
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(catcher.Opened.size(), 1);
    // The article number is appended straight to the base address.
    EXPECT_EQ(catcher.Opened[0].toString().toStdString(), "https://support.example.test/kb/4021");

    KBButton::SetArticleBaseAddress(saved);
    // Unset so the handler does not outlive the catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST(LinkButtonTest, FileButtonOpensTheFolderEvenWithUrlCharacters)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    struct Case { const char* Path; const char* Folder; };
    // "#" and "?" would start a fragment or a query if the URL were parsed from text. Getting them
    // back from toLocalFile shows they stayed part of the path.
    const Case cases[] = {
        {"/tmp/logs/vorndiagnostic.log", "/tmp/logs"},
        {"/tmp/a#b/c?d/file.txt", "/tmp/a#b/c?d"},
        {"/tmp/with space/file", "/tmp/with space"},
    };
    for (const Case& c : cases)
    {
        catcher.Opened.clear();
        FileButton button(QString::fromUtf8(c.Path));
        EXPECT_TRUE(button.isFlat());
        QTest::mouseClick(&button, Qt::LeftButton);
        ASSERT_EQ(catcher.Opened.size(), 1) << c.Path;
        // Only the folder is opened, never the file itself.
        EXPECT_EQ(catcher.Opened[0].toLocalFile().toStdString(), c.Folder);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

} // namespace

#include "WidgetsTest.moc"
