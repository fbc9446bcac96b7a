// The kernel file interface over Qt files and resources, and the images the
// build compiles into the resources for the in-headset view.

#include "WrappedQFile.h"

#include "RenderTestSupport.h"
#include "Render/Render_TextureLoaders.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TAV::Render::Testing::RenderFixture;
using TAV::Render::Testing::RecordingTexture;

// Reads a whole file or resource through QFile as the reference the wrapper is compared against; a
// failed open gives an empty array, which the size assertions that follow then catch.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Resource path of the pointer image, which the compression test below shows is stored
// zlib-compressed, so the reads and seeks here run over a compressed resource entry.
const char* const CursorPath = ":/TavrinAssets/cursor.tga";

TEST(WrappedQFile, ReadsSeeksAndSkipsOverACompressedResource)
{
    const QByteArray bytes = ReadAll(CursorPath);
    // More than 64 bytes leaves room for every fixed offset used below, the furthest being 28.
    ASSERT_GT(bytes.size(), 64);

    WrappedQFile file(CursorPath);
    ASSERT_TRUE(file.IsValid());
    // The wrapper reports an empty path even though it was built from one.
    EXPECT_STREQ(file.GetPath(), "");
    EXPECT_FALSE(file.IsWritable());
    EXPECT_EQ(file.GetLength(), bytes.size());
    EXPECT_EQ(file.GetLength64(), bytes.size());
    EXPECT_EQ(file.GetErrorCode(), 0);

    TAV::UInt8 head[18];
    // 18 bytes is the header length the asset checks below also use; position and remaining count
    // must both move by exactly that much.
    ASSERT_EQ(file.Read(head, 18), 18);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(head), 18), bytes.left(18));
    EXPECT_EQ(file.Tell(), 18);
    EXPECT_EQ(file.BytesAvailable(), bytes.size() - 18);

    // Skip returns the count skipped and Seek the new position: 18 + 10 = 28, then 28 − 8 = 20.
    EXPECT_EQ(file.Skip(10), 10);
    EXPECT_EQ(file.Tell64(), 28);
    EXPECT_EQ(file.Seek(-8, TAV::File::Seek_Cur), 20);

    // Four bytes before the end: the last texel.
    EXPECT_EQ(file.Seek64(-4, TAV::File::Seek_End), bytes.size() - 4);
    TAV::UInt8 tail[8];
    // Asking for 8 bytes with only 4 left returns the short count rather than failing.
    ASSERT_EQ(file.Read(tail, 8), 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(tail), 4), bytes.right(4));

    // The position was at the end, so landing on 5 shows that Seek without an origin counts from
    // the start.
    EXPECT_EQ(file.Seek(5), 5);
    EXPECT_EQ(file.Tell(), 5);
    // A skip may pass the end; nothing is read there.
    EXPECT_EQ(file.Skip(bytes.size()), bytes.size());
    // Reading past the end yields 0, unlike the -1 a file that failed to open returns;
    // BytesAvailable may then be negative.
    EXPECT_EQ(file.Read(tail, 4), 0);
    EXPECT_LE(file.BytesAvailable(), 0);

    EXPECT_TRUE(file.Close());
    // IsValid stays true after Close, as it also does when opening fails.
    EXPECT_TRUE(file.IsValid());
}

TEST(WrappedQFile, StaysValidButReadsNothingWhenOpeningFails)
{
    // The path is under the same resource prefix but names no resource, so the open inside the
    // wrapper fails.
    WrappedQFile file(":/TavrinAssets/no-such-file.tga");
    EXPECT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetLength(), 0);
    TAV::UInt8 b[4];
    EXPECT_EQ(file.Read(b, 4), -1);
    EXPECT_EQ(file.Write(b, 4), -1);
}

TEST(WrappedQFile, ReadOnlyEvenOverAWritableFile)
{
    // The inner scope closes the QFile, so its six bytes are on disk before the wrapper opens the
    // file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("data.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abcdef");
    }
    WrappedQFile file(path);
    EXPECT_FALSE(file.IsWritable());
    const TAV::UInt8 data[] = {'x'};
    // The write is refused although the file itself is writable, and the reference read shows its
    // contents unchanged.
    EXPECT_EQ(file.Write(data, 1), -1);
    EXPECT_EQ(ReadAll(path), QByteArray("abcdef"));
}

// Offsets past 2^31 and 2^32 in a sparse file: nothing is written but two
// marker bytes, so the test needs no disk space to speak of.
TEST(WrappedQFile, SeeksToFullSixtyFourBitOffsets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sparse.bin");
    // size is 5 GiB; high is 2^32 + 16 = 4294967312 and mid is 3 GiB = 3221225472, above the
    // 2147483647 a signed 32-bit int holds.
    const qint64 GiB = qint64(1) << 30;
    const qint64 size = 5 * GiB;
    const qint64 high = (qint64(1) << 32) + 16; // cut to int it is 16
    const qint64 mid = 3 * GiB;                 // cut to int it is negative
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize comes first so both seeks below land inside the file.
        ASSERT_TRUE(f.resize(size));
        ASSERT_TRUE(f.seek(high));
        ASSERT_EQ(f.write("H", 1), 1);
        ASSERT_TRUE(f.seek(mid));
        ASSERT_EQ(f.write("M", 1), 1);
    }

    WrappedQFile file(path);
    ASSERT_EQ(file.GetLength64(), size);
    struct Case {
        const char* name;
        TAV::SInt64 offset;
        int origin;
        TAV::SInt64 pos; // after the seek
        char marker;     // the byte there, 0 for none
    };
    // Each case starts where the previous one left the position: set to mid, set to high, high −
    // high = 0, 0 + high = high, high − 2^32 = 16, 16 + (mid − 16) = mid, and size + (high − size)
    // = high.
    const Case cases[] = {
        {"set past 2^31", mid, TAV::File::Seek_Set, mid, 'M'},
        {"set past 2^32", high, TAV::File::Seek_Set, high, 'H'},
        {"back from there to the start", -high, TAV::File::Seek_Cur, 0, 0},
        {"forward past 2^32", high, TAV::File::Seek_Cur, high, 'H'},
        {"back more than 2^32", -(qint64(1) << 32), TAV::File::Seek_Cur, 16, 0},
        {"forward past 2^31 from there", mid - 16, TAV::File::Seek_Cur, mid, 'M'},
        {"from the end past 2^32 back", high - size, TAV::File::Seek_End, high, 'H'},
    };
    // Cases run in order and share one position, so reordering them changes the result of every
    // relative seek.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file.Seek64(c.offset, c.origin), c.pos);
        EXPECT_EQ(file.Tell64(), c.pos);
        if (c.marker)
        {
            // Read the marker, then step back so the next case starts here.
            TAV::UInt8 b = 0;
            ASSERT_EQ(file.Read(&b, 1), 1);
            EXPECT_EQ(char(b), c.marker);
            ASSERT_EQ(file.Seek64(-1, TAV::File::Seek_Cur), c.pos);
        }
    }
}

// The heap form is counted and freed through the kernel's allocator.
class WrappedQFileLoad : public RenderFixture {};

// The file is closed and released straight after loading, so the texture must not need the file to
// stay open; delete.tga is loaded twice, with alpha arguments 128 and 255.
TEST_F(WrappedQFileLoad, TheTgaLoaderReadsEveryViewImageThroughIt)
{
    struct Case {
        const char* path;
        int alpha;
        int firstAlpha; // texel (0, 0) as stored
    };
    const Case cases[] = {
        {":/TavrinAssets/cursor.tga", 255, -1},
        {":/TavrinAssets/delete.tga", 128, 128},
        {":/TavrinAssets/delete.tga", 255, 255},
        {":/TavrinAssets/TavrinLogoBlack.tga", 255, 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        WrappedQFile* file = new WrappedQFile(c.path);
        TAV::Render::Texture* texture = TAV::Render::LoadTextureTga(Device, file, c.alpha, false);
        file->Close();
        file->Release();
        ASSERT_NE(texture, nullptr);
        EXPECT_GT(texture->GetWidth(), 0);
        EXPECT_GT(texture->GetHeight(), 0);
        texture->Release();
    }
}

TEST(ViewAssets, TgaFilesAreUncompressedTrueColourWithAlpha)
{
    for (const char* path : {":/TavrinAssets/cursor.tga", ":/TavrinAssets/delete.tga",
                             ":/TavrinAssets/TavrinLogoBlack.tga"})
    {
        SCOPED_TRACE(path);
        const QByteArray b = ReadAll(path);
        ASSERT_GE(b.size(), 18);
        // TGA image type 2 is uncompressed true-colour; byte 16 set to 32 means four bytes per
        // texel.
        EXPECT_EQ(b[2], 2) << "image type";
        EXPECT_EQ(b[16], 32) << "bits per texel";
        // Width and height are little-endian 16-bit fields at bytes 12 to 15, low byte first.
        const int w = quint8(b[12]) | quint8(b[13]) << 8;
        const int h = quint8(b[14]) | quint8(b[15]) << 8;
        // The exact size leaves no room for an image ID, a colour map or a footer: only the
        // 18-byte header and the texels.
        EXPECT_EQ(b.size(), 18 + w * h * 4);
    }

    // The close button's look comes from the loader's alpha: every texel opaque.
    const QByteArray cross = ReadAll(":/TavrinAssets/delete.tga");
    // Starting at 18 + 3 and stepping by 4 visits the fourth byte of every texel, which holds
    // alpha in TGA's byte order; (i − 18) / 4 is the texel's index.
    for (int i = 18 + 3; i < cross.size(); i += 4)
        ASSERT_EQ(quint8(cross[i]), 255) << "texel " << (i - 18) / 4;

    // The pointer needs a see-through ground.
    const QByteArray cursor = ReadAll(":/TavrinAssets/cursor.tga");
    // The pointer image must contain both fully transparent and fully opaque texels.
    bool clear = false, solid = false;
    for (int i = 18 + 3; i < cursor.size(); i += 4)
    {
        clear |= quint8(cursor[i]) == 0;
        solid |= quint8(cursor[i]) == 255;
    }
    EXPECT_TRUE(clear);
    EXPECT_TRUE(solid);
}

TEST(ViewAssets, PackedFilesAreZlibCompressedInTheResourceTree)
{
    for (const char* path : {":/TavrinAssets/cursor.tga", ":/TavrinAssets/delete.tga",
                             ":/TavrinAssets/TavrinLogoBlack.tga"})
    {
        SCOPED_TRACE(path);
        QResource r(path);
        ASSERT_TRUE(r.isValid());
        // QResource reports how the build stored each file, independent of what QFile reads back.
        EXPECT_EQ(r.compressionAlgorithm(), QResource::ZlibCompression);
    }
    // The PNG is expected to be stored without compression, unlike the TGA files.
    EXPECT_EQ(QResource(":/TavrinAssets/HeadsUp.png").compressionAlgorithm(), QResource::NoCompression);
}

TEST(ViewAssets, PngPicturesLoadAsRgb32OrArgb32)
{
    for (const char* path : {":/TavrinAssets/TavrinVR_logo_White.png", ":/TavrinAssets/ConfigScene_ScreenOverlay.png",
                             ":/TavrinAssets/HeadsUp.png"})
    {
        SCOPED_TRACE(path);
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        // Either 32-bit format passes; the actual format is printed on failure.
        EXPECT_TRUE(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
            << image.format();
    }
}

} // namespace
