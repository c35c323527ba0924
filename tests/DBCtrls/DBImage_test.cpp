// The picture control's binding and display: the fit rectangle and the drawing modes, the label
// and plain-area states, the pending mark around loads, and the write-back of a picture.
#include "DBCtrls/DBImage.h"

#include "DBCtrls/FieldDataLink.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"
#include "platform/db/MemDataSet.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "tests/support/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

namespace {

// The application object: the control reports a decode error of a data change through its
// default error display, which the fixture records.
QApplication& App()
{
    return *TestApp();
}

const QRgb kRed = qRgb(255, 0, 0);

QImage Solid(int w, int h, QRgb colour = kRed)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

QByteArray BmpFile(const QImage& img)
{
    return graphics::WriteWindowsBitmap(img);
}

// Counts the loads, so a test can tell a reload from a dropped mark.
class CountingImage : public TDBImage {
public:
    using TDBImage::TDBImage;
    void LoadFieldPicture() override
    {
        ++loads;
        TDBImage::LoadFieldPicture();
    }
    int loads = 0;
};

// DBImage1 as the main window has it: 170 by 145 with the single border, so a 166 by 141 client area.
struct ImageFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        window = std::make_unique<QWidget>();
        data = new TMemDataSet(window.get());
        data->setObjectName(QStringLiteral("ADOQuery1"));
        data->AddColumn(QStringLiteral("id"), ftInteger);
        data->AddColumn(QStringLiteral("ris"), ftBlob);
        source = new TDataSource(window.get());
        source->SetDataSet(data);
        image = new CountingImage(window.get());
        image->setObjectName(QStringLiteral("DBImage1"));
        image->SetBounds(8, 8, 170, 145);
    }
    void Rows(std::initializer_list<QVariant> values)
    {
        int id = 1;
        for (const QVariant& v : values)
            data->Rows().push_back({QVariant(id++), v});
    }
    void Bind()
    {
        image->SetDataSource(source);
        image->SetDataField(QStringLiteral("ris"));
    }
    // The control bound to a record set opened anew on these rows, in the edit state; its ris field.
    TBlobField* EditAnew(std::initializer_list<QVariant> values)
    {
        data->Close();
        data->Rows().clear();
        Rows(values);
        Bind();
        data->Open();
        data->Edit();
        return dynamic_cast<TBlobField*>(data->FieldByName(QStringLiteral("ris")));
    }
    // The client area as drawn.
    QImage Client()
    {
        const QImage shot = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return shot.copy(image->ClientRect());
    }
    // The bounding box of pixels of the given colour in the client area (empty when none).
    QRect Box(const QImage& client, QRgb colour)
    {
        QRect box;
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x)
                if (client.pixel(x, y) == colour)
                    box |= QRect(x, y, 1, 1);
        return box;
    }
    bool AllOneColour(const QImage& client, QRgb colour)
    {
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x)
                if (client.pixel(x, y) != colour)
                    return false;
        return !client.isNull();
    }
    QRgb Background() const { return image->Color().rgb(); }

    ErrorDisplayRecorder errors;
    std::unique_ptr<QWidget> window;
    TMemDataSet* data = nullptr;
    TDataSource* source = nullptr;
    CountingImage* image = nullptr;
};

// ---------------------------------------------------------------- construction

TEST_F(ImageFixture, NewControlDefaults)
{
    TDBImage fresh;
    EXPECT_EQ(fresh.width(), 105);
    EXPECT_EQ(fresh.height(), 105);
    EXPECT_TRUE(fresh.TabStop());
    EXPECT_EQ(fresh.Color(), QApplication::palette().color(QPalette::Base)) << "clWindow";
    EXPECT_EQ(fresh.BorderStyle(), TBorderStyleEnums::bsSingle);
    EXPECT_TRUE(fresh.AutoDisplay());
    EXPECT_TRUE(fresh.Center());
    EXPECT_TRUE(fresh.QuickDraw());
    EXPECT_FALSE(fresh.Stretch());
    EXPECT_FALSE(fresh.Proportional());
    EXPECT_FALSE(fresh.PictureIsLoaded());
    EXPECT_EQ(fresh.GetDataLink(), fresh.FieldLink());
    EXPECT_EQ(fresh.FieldLink()->Control(), &fresh);
    EXPECT_EQ(image->ClientRect().size(), QSize(166, 141)) << "the sunken edge takes two pixels a side";
    image->SetBorderStyle(TBorderStyleEnums::bsNone);
    EXPECT_EQ(image->ClientRect().size(), QSize(170, 145));
}

// ---------------------------------------------------------------- fit and modes

TEST(ComputeFitRect, FiguresForA166By141ClientArea)
{
    struct Case {
        int w, h;
        bool center;
        QRect want;  // left, top, right, bottom
    };
    const Case cases[] = {
        {400, 300, true, QRect(QPoint(0, 8), QPoint(166, 132))},
        {300, 400, true, QRect(QPoint(30, 0), QPoint(135, 141))},
        {1000, 100, true, QRect(QPoint(0, 62), QPoint(166, 78))},
        {100, 50, true, QRect(QPoint(33, 45), QPoint(133, 95))},   // fits: never enlarged
        {400, 300, false, QRect(QPoint(0, 0), QPoint(166, 124))},
        {166, 141, true, QRect(QPoint(0, 0), QPoint(166, 141))},   // exactly fits
        {141, 141, true, QRect(QPoint(12, 0), QPoint(153, 141))},  // square, taller branch
        {0, 500, true, QRect(QPoint(0, 0), QPoint(166, 141))},     // no ratio: the whole area
    };
    for (const Case& c : cases) {
        const QRect r = TDBImage::ComputeFitRect(c.w, c.h, 166, 141, c.center);
        // Compare as left, top, right, bottom with right and bottom exclusive.
        EXPECT_EQ(QRect(QPoint(r.left(), r.top()), QPoint(r.left() + r.width(), r.top() + r.height())), c.want)
            << c.w << "x" << c.h << (c.center ? " centred" : "");
    }
}

struct DrawCase {
    friend void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int w, h;
    bool stretch, proportional, center;
    QRect want;  // where the picture lands, client coordinates, right and bottom exclusive
};

class ImageModes : public ImageFixture, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(ImageModes, DrawsThePictureWhereTheModeSays)
{
    const DrawCase& c = GetParam();
    image->SetStretch(c.stretch);
    image->SetProportional(c.proportional);
    image->SetCenter(c.center);
    const TBitmap bitmap(Solid(c.w, c.h));
    image->DisplayPicture()->Assign(&bitmap);
    const QRect want(c.want.topLeft(), QSize(c.want.right() - c.want.left(), c.want.bottom() - c.want.top()));
    const QImage client = Client();
    EXPECT_EQ(Box(client, kRed), want & client.rect());
    // Everything else is the control's colour.
    int others = 0;
    for (int y = 0; y < client.height(); ++y)
        for (int x = 0; x < client.width(); ++x)
            if (!want.contains(x, y))
                others += client.pixel(x, y) != Background();
    EXPECT_EQ(others, 0);
}

QRect LTRB(int l, int t, int r, int b)
{
    QRect q;
    q.setCoords(l, t, r, b);  // held as given; the test reads right and bottom as exclusive
    return q;
}

INSTANTIATE_TEST_SUITE_P(
    Figures, ImageModes,
    ::testing::Values(
        DrawCase{"ProportionalWide", 400, 300, false, true, true, LTRB(0, 8, 166, 132)},
        DrawCase{"ProportionalTall", 300, 400, false, true, true, LTRB(30, 0, 135, 141)},
        DrawCase{"ProportionalStrip", 1000, 100, false, true, true, LTRB(0, 62, 166, 78)},
        DrawCase{"ProportionalFits", 100, 50, false, true, true, LTRB(33, 45, 133, 95)},
        DrawCase{"ProportionalNotCentred", 400, 300, false, true, false, LTRB(0, 0, 166, 124)},
        DrawCase{"NaturalCentred", 100, 50, false, false, true, LTRB(33, 45, 133, 95)},
        DrawCase{"NaturalNotCentred", 100, 50, false, false, false, LTRB(0, 0, 100, 50)},
        DrawCase{"NaturalTooBig", 171, 150, false, false, true, LTRB(-2, -4, 169, 146)},
        DrawCase{"StretchIgnoresProportions", 100, 50, true, false, true, LTRB(0, 0, 166, 141)},
        DrawCase{"StretchWinsOverProportional", 400, 300, true, true, true, LTRB(0, 0, 166, 141)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFixture, NaturalSizeOffsetsTruncateTowardZero)
{
    // Each pixel carries its own coordinates, so the client's first pixel tells the offset:
    // (166 - 171) div 2 = -2 and (141 - 150) div 2 = -4 (rounding down would give -3 and -5).
    QImage img(171, 150, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x, y, 0));
    const TBitmap bitmap(img);
    image->DisplayPicture()->Assign(&bitmap);
    EXPECT_EQ(Client().pixel(0, 0), qRgb(2, 4, 0));
}

TEST_F(ImageFixture, RepaintOfAnUnchangedScaledPictureGivesTheSamePixels)
{
    image->SetProportional(true);
    QImage img(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) & 255));
    const TBitmap bitmap(img);
    image->DisplayPicture()->Assign(&bitmap);
    const QImage first = Client();
    EXPECT_EQ(Client(), first);
    // A new picture of the same size is scaled anew.
    const TBitmap other(Solid(800, 600, qRgb(0, 0, 255)));
    image->DisplayPicture()->Assign(&other);
    EXPECT_EQ(Client().pixel(83, 70), qRgb(0, 0, 255));
}

// ---------------------------------------------------------------- label and plain area

struct StateCase {
    friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::function<void(ImageFixture&)> arrange;  // may raise: the error is the decoder's
    bool wantLabel;                              // else the plain area
    const char* label;
};

class ImageStates : public ImageFixture, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ImageStates, ShowLabelOrPlainArea)
{
    const StateCase& c = GetParam();
    try {
        c.arrange(*this);
    } catch (const Exception&) {
        // An undecodable value: reported by whoever caused the data change.
    }
    EXPECT_EQ(image->PictureIsLoaded(), !c.wantLabel);
    EXPECT_FALSE(image->FieldLink()->ChangePending());
    const QImage client = Client();
    if (c.wantLabel) {
        EXPECT_EQ(image->LabelText(), QString::fromUtf8(c.label));
        QRect ink;  // the pixels the text changed (it may be drawn smoothed)
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x)
                if (client.pixel(x, y) != Background())
                    ink |= QRect(x, y, 1, 1);
        EXPECT_FALSE(ink.isEmpty()) << "the label is drawn";
        EXPECT_NEAR(ink.center().x(), client.width() / 2, 8) << "and centred";
    } else {
        EXPECT_TRUE(AllOneColour(client, Background())) << "a plain area in the control's colour";
    }
}

const QByteArray kGarbage("BM this is no bitmap at all");

INSTANTIATE_TEST_SUITE_P(
    States, ImageStates,
    ::testing::Values(
        StateCase{"NoDataSource", [](ImageFixture&) {}, true, "(DBImage1)"},
        StateCase{"ClosedRecordSet", [](ImageFixture& f) { f.Rows({QByteArray()}); f.Bind(); }, true, "(DBImage1)"},
        StateCase{"NullValue", [](ImageFixture& f) { f.Rows({QVariant()}); f.Bind(); f.data->Open(); }, false, ""},
        StateCase{"EmptyValue", [](ImageFixture& f) { f.Rows({QByteArray("")}); f.Bind(); f.data->Open(); }, false, ""},
        StateCase{"ThreeBytes", [](ImageFixture& f) { f.Rows({QByteArray("BMx")}); f.Bind(); f.data->Open(); }, false, ""},
        StateCase{"Undecodable", [](ImageFixture& f) { f.Rows({kGarbage}); f.Bind(); f.data->Open(); }, true, "(ris)"},
        StateCase{"NotABlobField",
                  [](ImageFixture& f) {
                      f.Rows({BmpFile(Solid(4, 4))});
                      f.image->SetDataSource(f.source);
                      f.image->SetDataField("id");
                      f.data->Open();
                  },
                  true, "(id)"},
        StateCase{"AutoDisplayOff",
                  [](ImageFixture& f) {
                      f.Rows({BmpFile(Solid(4, 4))});
                      f.image->SetAutoDisplay(false);
                      f.Bind();
                      f.data->Open();
                  },
                  true, "(ris)"},
        StateCase{"ClosedWhileShowing",
                  [](ImageFixture& f) {
                      f.Rows({BmpFile(Solid(4, 4))});
                      f.Bind();
                      f.data->Open();
                      f.data->Close();
                  },
                  false, ""},
        StateCase{"DataSourceFreed",
                  [](ImageFixture& f) {
                      f.Rows({BmpFile(Solid(4, 4))});
                      f.Bind();
                      f.data->Open();
                      delete f.source;
                      f.source = nullptr;
                      EXPECT_EQ(f.image->DataSource(), nullptr);
                  },
                  false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFixture, UndecodableRecordReportsThenTheNextGoodOneShows)
{
    Rows({BmpFile(Solid(20, 10)), kGarbage, BmpFile(Solid(30, 10))});
    Bind();
    data->Open();
    ASSERT_TRUE(image->PictureIsLoaded());
    image->FieldLink()->MarkModified();
    data->Next();  // reported by the control, so the notice goes on to the other links
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text, QStringLiteral("Bitmap image is not valid."));
    EXPECT_FALSE(image->PictureIsLoaded());
    EXPECT_EQ(image->DisplayPicture()->Graphic(), nullptr);
    EXPECT_FALSE(image->FieldLink()->ChangePending()) << "no change pending after a failed load";
    data->Next();
    EXPECT_TRUE(image->PictureIsLoaded());
    EXPECT_EQ(image->DisplayPicture()->Width(), 30);
}

TEST_F(ImageFixture, AutoDisplayOnLoadsAtOnceAndOffKeepsThePicture)
{
    Rows({BmpFile(Solid(20, 10)), BmpFile(Solid(30, 10))});
    image->SetAutoDisplay(false);
    Bind();
    data->Open();
    EXPECT_FALSE(image->PictureIsLoaded());
    image->SetAutoDisplay(true);
    EXPECT_TRUE(image->PictureIsLoaded());
    EXPECT_EQ(image->DisplayPicture()->Width(), 20);
    image->SetAutoDisplay(false);
    EXPECT_EQ(image->DisplayPicture()->Width(), 20);
    data->Next();
    EXPECT_FALSE(image->PictureIsLoaded());
    image->LoadFieldPicture();
    EXPECT_EQ(image->DisplayPicture()->Width(), 30);
}

TEST_F(ImageFixture, LabelFollowsTheComponentName)
{
    EXPECT_EQ(image->LabelText(), QStringLiteral("(DBImage1)"));
    image->setObjectName(QStringLiteral("Other"));
    EXPECT_EQ(image->LabelText(), QStringLiteral("(Other)"));
}

// ---------------------------------------------------------------- pending mark and write-back

TEST_F(ImageFixture, AssignedGraphicIsAnEditOnlyOnceAPictureIsLoaded)
{
    Rows({BmpFile(Solid(20, 10))});
    image->SetAutoDisplay(false);
    Bind();
    data->Open();
    const TBitmap bitmap(Solid(5, 5));
    image->DisplayPicture()->Assign(&bitmap);
    EXPECT_FALSE(image->FieldLink()->ChangePending()) << "nothing was loaded: not marked";
    image->DisplayPicture()->Assign(&bitmap);
    EXPECT_TRUE(image->FieldLink()->ChangePending()) << "now a picture is loaded";
}

TEST_F(ImageFixture, SuccessfulLoadDropsThePendingChangeWithoutLoadingTwice)
{
    Rows({BmpFile(Solid(20, 10))});
    Bind();
    data->Open();
    const TBitmap bitmap(Solid(5, 5));
    image->DisplayPicture()->Assign(&bitmap);
    ASSERT_TRUE(image->FieldLink()->ChangePending());
    image->loads = 0;
    image->LoadFieldPicture();
    EXPECT_EQ(image->loads, 1);
    EXPECT_FALSE(image->FieldLink()->ChangePending());
    EXPECT_EQ(image->DisplayPicture()->Width(), 20);
}

TEST_F(ImageFixture, FailedLoadKeepsPictureAndPendingChange)
{
    Rows({kGarbage});
    Bind();
    data->Open();
    ASSERT_EQ(errors.shown.size(), 1u);
    const TBitmap bitmap(Solid(5, 5));
    image->DisplayPicture()->Assign(&bitmap);  // marked: it replaces the refused value
    ASSERT_TRUE(image->FieldLink()->ChangePending());
    EXPECT_THROW(image->LoadFieldPicture(), EInvalidGraphic);
    EXPECT_TRUE(image->FieldLink()->ChangePending());
    EXPECT_EQ(image->DisplayPicture()->Width(), 5);
}

TEST_F(ImageFixture, PostWritesABitmapAsABitmapFileAndAnythingElseAsNull)
{
    Rows({BmpFile(Solid(20, 10))});
    Bind();
    data->Open();
    data->Edit();
    const TBitmap bitmap(Solid(7, 3, qRgb(0, 128, 255)));
    image->DisplayPicture()->Assign(&bitmap);
    data->Post();
    const QByteArray stored = data->Rows().at(0).at(1).toByteArray();
    ASSERT_TRUE(stored.startsWith("BM"));
    const QImage back = graphics::ReadWindowsBitmap(stored);
    EXPECT_EQ(back.size(), QSize(7, 3));
    EXPECT_EQ(back.pixel(0, 0), qRgb(0, 128, 255));
    EXPECT_EQ(image->DisplayPicture()->Width(), 7) << "the stored bitmap is shown";

    data->Edit();
    image->DisplayPicture()->Assign(static_cast<const TGraphic*>(nullptr));
    data->Post();
    EXPECT_TRUE(data->Rows().at(0).at(1).isNull());
}

// The window's command stores a picture file and posts it: the record then holds the very bytes
// the control decoded to show the edit, so the post shows them without a second decode; other
// bytes (of the same size) are decoded as ever.
TEST_F(ImageFixture, APostedPictureIsNotDecodedAgain)
{
    Rows({BmpFile(Solid(20, 10))});
    Bind();
    data->Open();
    auto shownKey = [&] {
        const auto* raster = dynamic_cast<const TRasterGraphic*>(image->DisplayPicture()->Graphic());
        return raster ? raster->Image().cacheKey() : 0;
    };
    auto* ris = dynamic_cast<TBlobField*>(data->FieldByName(QStringLiteral("ris")));
    ASSERT_NE(ris, nullptr);
    data->Edit();
    ris->SetAsBytes(BmpFile(Solid(7, 3, qRgb(0, 128, 255))));
    const qint64 decoded = shownKey();
    ASSERT_NE(decoded, 0);
    data->Post();
    EXPECT_EQ(shownKey(), decoded) << "decoded a second time";
    EXPECT_EQ(image->DisplayPicture()->Width(), 7);

    data->Edit();
    ris->SetAsBytes(BmpFile(Solid(7, 3, qRgb(255, 0, 0))));
    data->Post();
    const auto* raster = dynamic_cast<const TRasterGraphic*>(image->DisplayPicture()->Graphic());
    ASSERT_NE(raster, nullptr);
    EXPECT_NE(raster->Image().cacheKey(), decoded);
    EXPECT_EQ(raster->Image().pixel(0, 0), qRgb(255, 0, 0));
}

// The window's command stores a file through the control: decoded once, before the field takes
// the bytes, and neither the field's change nor the post decodes it again.
TEST_F(ImageFixture, AStoredPictureIsDecodedOnce)
{
    for (const bool emptyTable : {false, true}) {
        SCOPED_TRACE(emptyTable ? "empty table" : "a shown picture replaced");
        TBlobField* ris = emptyTable ? EditAnew({}) : EditAnew({BmpFile(Solid(20, 10))});
        ASSERT_NE(ris, nullptr);
        image->loads = 0;
        const QByteArray file = BmpFile(Solid(7, 3, qRgb(0, 128, 255)));
        image->StorePicture(file, [&] { ris->LoadFromBytes(file); });
        const auto* raster = dynamic_cast<const TRasterGraphic*>(image->DisplayPicture()->Graphic());
        ASSERT_NE(raster, nullptr);
        const qint64 decoded = raster->Image().cacheKey();
        data->Post();
        EXPECT_EQ(image->loads, 0);
        raster = dynamic_cast<const TRasterGraphic*>(image->DisplayPicture()->Graphic());
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->Image().cacheKey(), decoded) << "decoded a second time";
        EXPECT_EQ(raster->Image().pixel(6, 2), qRgb(0, 128, 255));
        EXPECT_FALSE(image->FieldLink()->ChangePending());
        EXPECT_EQ(data->Rows().at(0).at(1).toByteArray(), file);
    }
    EXPECT_TRUE(errors.shown.empty());
}

// A file the control cannot show raises the decoder's error and is not stored; so does a store
// that fails. Either way the control shows the record's value as before: its picture (let go for
// the decode and decoded again) or, for a refused value, the label without a second report.
TEST_F(ImageFixture, ARefusedStoreLeavesTheRecordsPictureShown)
{
    const QByteArray shownFile = BmpFile(Solid(20, 10, qRgb(0, 200, 0)));
    for (const QByteArray& record : {shownFile, kGarbage}) {
        const bool shows = record == shownFile;
        SCOPED_TRACE(shows ? "a picture shown" : "a refused value shown as the label");
        errors.shown.clear();
        TBlobField* ris = EditAnew({record});
        ASSERT_NE(ris, nullptr);
        const size_t reported = errors.shown.size();
        bool stored = false;
        EXPECT_THROW(image->StorePicture(QByteArray("BM but no bitmap behind it"), [&] { stored = true; }),
                     EInvalidGraphic);
        EXPECT_FALSE(stored);
        EXPECT_THROW(image->StorePicture(BmpFile(Solid(5, 5)), [] { throw std::runtime_error("refused"); }),
                     std::runtime_error);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(image->PictureIsLoaded(), shows);
            if (shows) {
                EXPECT_EQ(image->DisplayPicture()->Width(), 20);
                EXPECT_EQ(Client().pixel(83, 70), qRgb(0, 200, 0));
            }
            EXPECT_EQ(ris->AsBytes(), record);
            EXPECT_EQ(errors.shown.size(), reported);
            EXPECT_FALSE(image->FieldLink()->ChangePending());
            data->Cancel();  // the record's value shown anew, as ever
        }
    }
}

// An edit of the picture not yet written (a paste, a cut) is not the field's to give back: a
// refused file leaves it shown and pending; a stored one replaces it.
TEST_F(ImageFixture, AStoreOverAnEditedPictureKeepsTheEditUntilTheFieldChanges)
{
    for (const int pastedWidth : {5, 0}) {
        SCOPED_TRACE(pastedWidth ? "pasted" : "cut");
        TBlobField* ris = EditAnew({BmpFile(Solid(20, 10))});
        ASSERT_NE(ris, nullptr);
        const TBitmap pasted(Solid(5, 5));
        image->DisplayPicture()->Assign(pastedWidth ? &pasted : nullptr);
        ASSERT_TRUE(image->FieldLink()->ChangePending());
        EXPECT_THROW(image->StorePicture(QByteArray("BM but no bitmap behind it"), [] {}), EInvalidGraphic);
        EXPECT_EQ(image->DisplayPicture()->Width(), pastedWidth);
        EXPECT_TRUE(image->FieldLink()->ChangePending());
        const QByteArray file = BmpFile(Solid(7, 3));
        image->StorePicture(file, [&] { ris->LoadFromBytes(file); });
        EXPECT_EQ(image->DisplayPicture()->Width(), 7);
        EXPECT_FALSE(image->FieldLink()->ChangePending());
        data->Post();
        EXPECT_EQ(data->Rows().at(0).at(1).toByteArray(), file);
    }
}

TEST_F(ImageFixture, MovingAwayWithoutEditingWritesNothing)
{
    Rows({BmpFile(Solid(20, 10)), BmpFile(Solid(30, 10))});
    Bind();
    data->Open();
    const QByteArray before = data->Rows().at(0).at(1).toByteArray();
    const TBitmap bitmap(Solid(5, 5));
    image->DisplayPicture()->Assign(&bitmap);  // marked, but the record set browses
    data->Next();
    EXPECT_FALSE(image->FieldLink()->ChangePending());
    EXPECT_EQ(data->Rows().at(0).at(1).toByteArray(), before);
}

// ---------------------------------------------------------------- focus frame

TEST_F(ImageFixture, FocusFrameWhileTheActiveControl)
{
    window->show();
    window->activateWindow();
    image->setFocus();
    QApplication::processEvents();
    if (window->focusWidget() != image)
        GTEST_SKIP() << "this display gives no focus";
    const QRgb frame = QApplication::palette().color(QPalette::WindowText).rgb();
    const QImage client = Client();
    EXPECT_EQ(client.pixel(0, 0), frame);
    EXPECT_EQ(client.pixel(client.width() - 1, client.height() - 1), frame);
    EXPECT_EQ(client.pixel(1, client.height() / 2 + 20), Background());
}

}  // namespace
