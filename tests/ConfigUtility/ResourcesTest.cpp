// Every ":/TavrinAssets/" file that the program's sources name is among the
// resources the build compiles, so a picture the build stops drawing (or
// never drew) fails here instead of leaving an empty label or slider.

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

const char* const Prefix = ":/TavrinAssets/";

// Named by the main window's form but left out of the resources on purpose:
// their row of indicators is never shown.
const std::set<std::string> LeftOut = {"USB.png", "HDMI.png", "Camera.png"};

// Asset name -> the first source file naming it.
using Names = std::map<std::string, std::string>;

// Names in a full literal (":/TavrinAssets/KB.png"), and in a file that holds
// the bare prefix also the names a format puts after it ("%sSliderNeedle.png").
void ScanText(const QString& text, const QString& file, Names& names)
{
    static const QRegularExpression full(QStringLiteral("\":/TavrinAssets/([^\"\\s\\\\]+)\""));
    static const QRegularExpression formatted(QStringLiteral("%(?:s|1)([A-Za-z0-9_.\\-]+\\.(?:png|tga|xml))"));
    auto add = [&](const QRegularExpression& pattern) {
        for (auto m = pattern.globalMatch(text); m.hasNext();)
            names.emplace(m.next().captured(1).toStdString(), file.toStdString());
    };
    add(full);
    if (text.contains(QStringLiteral("\":/TavrinAssets/\"")))
        add(formatted);
}

Names ScanSources()
{
    Names names;
    // The application and the SDK parts it compiles in.
    for (const char* folder : {"ConfigUtility", "Samples/CommonSrc/Render", "Src"})
    {
        QDirIterator it(QStringLiteral(TAV_SOURCE_ROOT "/") + QString::fromLatin1(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                ScanText(QString::fromUtf8(f.readAll()), f.fileName(), names);
        }
    }
    return names;
}

TEST(AssetNames, ScanFindsLiteralAndFormattedNames)
{
    Names names;
    ScanText(QStringLiteral("QPixmap(QStringLiteral(\":/TavrinAssets/KB.png\"));\n"
                            "snprintf(buf, n, \"url(%sSliderNeedle.png);\", \":/TavrinAssets/\");\n"
                            "// a comment that ends in \":/TavrinAssets/\".\n"),
             QStringLiteral("a.cpp"), names);
    Names noPrefix;
    ScanText(QStringLiteral("printf(\"%sOther.png\", folder);"), QStringLiteral("b.cpp"), noPrefix);
    EXPECT_EQ(names, (Names{{"KB.png", "a.cpp"}, {"SliderNeedle.png", "a.cpp"}}));
    EXPECT_TRUE(noPrefix.empty());
}

TEST(AssetNames, EveryNameInTheSourcesIsACompiledResource)
{
    const Names names = ScanSources();
    // The scan reads the real sources: the magnetometer dialog's needle is
    // named only through the prefix, the About box's logo in full.
    ASSERT_EQ(names.count("SliderNeedle.png"), 1u);
    ASSERT_EQ(names.count("TavrinLogoWhite.png"), 1u);

    for (const auto& [name, file] : names)
    {
        if (LeftOut.count(name))
            continue;
        SCOPED_TRACE(name + " named in " + file);
        const QString path = QString::fromLatin1(Prefix) + QString::fromStdString(name);
        QFile resource(path);
        ASSERT_TRUE(resource.exists());
        EXPECT_GT(resource.size(), 0);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
        {
            EXPECT_FALSE(QImage(path).isNull());
        }
    }
}

} // namespace
