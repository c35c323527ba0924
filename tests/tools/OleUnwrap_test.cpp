// The OLE unwrapper: each kind of wrapper, and the damaged and unknown ones it must refuse.
#include "OleFixtures_support.h"
#include "jet/Database.h"
#include "tools/mdbtool/OleUnwrap.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace olefix;
using mdbtool::OleContent;

namespace {

// Turns the kind into words so that a failed comparison prints readable text; a value other than
// the first two counts as "failed".
std::string kindName(OleContent::Kind k) {
  return k == OleContent::Kind::NotOle ? "not OLE" : k == OleContent::Kind::Unwrapped ? "unwrapped" : "failed";
}

// Works on its own copy, so one fixture can serve several damaged cases. A keep beyond the size
// would append zeros instead of cutting.
Bytes cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

// Changes a copy as well; at is not checked and must be below b.size().
Bytes withByte(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

// Runs one table of stored values through unwrapOle and compares kind, bytes, name, extension and
// problem text. Damaged cases start from a fixture that unwraps correctly and spoil one place in
// it, so the expected problem can be traced to that place.
TEST(OleUnwrap, TakesOutWhatEachWrapperHoldsAndRefusesTheRest) {
  // These 62 bytes are the expected result for several wrappers: for padded data the padding must
  // go, and for a bare bitmap the 14-byte file header must be added.
  const Bytes bmp = bmpFile();
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  // The damaged cases depend on this layout of 154 bytes: header 0 to 40, OLE version at 41,
  // format at 45, native data from 72 to 141, then 12 trailer bytes. Setting byte 2 to 0xFF claims
  // a 255-byte header, more than the whole value; setting byte 14 to 0x70 puts the class name at
  // 112, past the header's 41 bytes. Cutting 40 bytes removes the trailer and the last 28 bytes of
  // the picture.
  const Bytes paint = accessObject("Paint.Picture", "PBrush", bmpFile(8));
  const Bytes package = accessObject("Package", "Package", packageStream("cat.gif", "C:\\Pictures\\cat.gif", gif));
  // An octal escape takes at most three digits, so the stream name is byte 1 followed by
  // "CompObj"; a hex escape would also swallow the C. The document is built once and serves as
  // both input and expected output, so the test does not depend on libgsf writing identical bytes
  // twice.
  const Bytes wordDocument = compoundDocument({{"\001CompObj", {1, 2}}, {"WordDocument", {1, 2, 3, 4}}, {"1Table", {5}}});
  const Bytes workbook = compoundDocument({{"Workbook", {9, 8, 7}}});
  // The cases fill these fields by position, so their order matters. For NotOle the kind alone is
  // compared.
  struct Case {
    std::string name;
    Bytes stored;
    OleContent::Kind kind;
    Bytes bytes;           // for Unwrapped
    std::string fileName;  // for Unwrapped
    std::string says;      // part of the problem, for Failed
  } cases[] = {
      {"a picture stored bare", bmp, OleContent::Kind::NotOle, {}, "", ""},
      {"Paint's bitmap, padding dropped", paint, OleContent::Kind::Unwrapped, bmp, "", ""},
      {"a bare bitmap gets a file header", accessObject("Paint.Picture", "DIB", bareBitmap()),
       OleContent::Kind::Unwrapped, bmp, "", ""},
      {"another server's JPEG", accessObject("MSPhotoEd.3", "MSPhotoEd.3", jpegStart()), OleContent::Kind::Unwrapped,
       jpegStart(), "", ""},
      {"packager: the file and its name", package, OleContent::Kind::Unwrapped, gif, "cat.gif", ""},
      {"packager: the UTF-16 name wins, made safe",
       accessObject("Package", "Package",
                    packageStream("K_se.gif", "C:\\K_se.gif", gif, true, u"..\\K\u00e4se\u00e9.gif")),
       OleContent::Kind::Unwrapped, gif, "K\xc3\xa4se\xc3\xa9.gif", ""},
      {"compound: native-data stream",
       accessObject("Paint.Picture", "Paint.Picture",
                    compoundDocument({{"\001CompObj", {1, 2, 3}}, {"\001Ole10Native", sized(bmpFile(8))}})),
       OleContent::Kind::Unwrapped, bmp, "", ""},
      {"compound: package in the native-data stream",
       accessObject("Package", "Package",
                    compoundDocument({{"\001Ole10Native", sized(packageStream("a.gif", "D:\\a.gif", gif))}})),
       OleContent::Kind::Unwrapped, gif, "a.gif", ""},
      {"compound: contents stream",
       accessObject("MSPhotoEd.3", "MSPhotoEd.3", compoundDocument({{"CONTENTS", jpegStart()}})),
       OleContent::Kind::Unwrapped, jpegStart(), "", ""},
      {"compound: a stream holding a picture",
       accessObject("Some.Viewer", "Some.Viewer", compoundDocument({{"\001CompObj", {0}}, {"Image", gif}})),
       OleContent::Kind::Unwrapped, gif, "", ""},
      {"unknown class", accessObject("Word.Document.8", "Word.Document.8", {'h', 'e', 'l', 'l', 'o'}),
       OleContent::Kind::Failed, {}, "", "holds no picture or file"},
      // Word and Excel documents are the compound document itself.
      {"compound: a Word document", accessObject("Word.Document.8", "Word.Document.8", wordDocument),
       OleContent::Kind::Unwrapped, wordDocument, "", ""},
      {"compound: an Excel workbook", accessObject("Excel.Sheet.8", "Excel.Sheet.8", workbook),
       OleContent::Kind::Unwrapped, workbook, "", ""},
      {"compound without a picture or document",
       accessObject("Some.Server", "Some.Server", compoundDocument({{"Data", {1, 2, 3, 4}}})),
       OleContent::Kind::Failed, {}, "", "compound document holds no picture"},
      {"damaged compound document",
       accessObject("Paint.Picture", "Paint.Picture",
                    cut(compoundDocument({{"\001Ole10Native", sized(bmp)}}), 600)),
       OleContent::Kind::Failed, {}, "", "compound document"},
      {"linked, not embedded", accessObject("Paint.Picture", "PBrush", {}, 1, "C:\\pics\\a.bmp"),
       OleContent::Kind::Failed, {}, "", "linked to C:\\pics\\a.bmp"},
      {"header size past the end", withByte(paint, 2, 0xFF), OleContent::Kind::Failed, {}, "", "header is damaged"},
      {"class name outside the header", withByte(paint, 14, 0x70), OleContent::Kind::Failed, {}, "",
       "header is damaged"},
      // Access header: 20 bytes, "Object\0", "Paint.Picture\0"; then the OLE version and format.
      {"unknown OLE format", withByte(paint, 41 + 4, 7), OleContent::Kind::Failed, {}, "", "header is damaged"},
      {"truncated in the header", cut(paint, 12), OleContent::Kind::Failed, {}, "", "truncated"},
      {"truncated in the native data", cut(paint, paint.size() - 40), OleContent::Kind::Failed, {}, "", "truncated"},
      {"package with a damaged header",
       accessObject("Package", "Package", withByte(packageStream("a.gif", "a.gif", gif), 0, 9)),
       OleContent::Kind::Failed, {}, "", "package's header is damaged"},
      {"package cut inside its file", accessObject("Package", "Package", cut(packageStream("a.gif", "a", gif), 30)),
       OleContent::Kind::Failed, {}, "", "truncated"},
      {"just the signature", {0x15, 0x1C}, OleContent::Kind::Failed, {}, "", "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OleContent got = mdbtool::unwrapOle(c.stored);
    // A wrong kind ends the whole test, because the fields checked below have meaning only for the
    // expected kind; the later cases then do not run.
    ASSERT_EQ(kindName(got.kind), kindName(c.kind)) << got.problem;
    if (c.kind == OleContent::Kind::Unwrapped) {
      EXPECT_EQ(got.bytes, c.bytes);
      EXPECT_EQ(got.fileName, c.fileName);
      // The wanted extension comes from the case's name: "Word" gives doc, "Excel" gives xls, and
      // other names expect an empty one. Renaming a case can therefore change what it checks.
      EXPECT_EQ(got.extension, c.name.find("Word") != std::string::npos    ? "doc"
                               : c.name.find("Excel") != std::string::npos ? "xls"
                                                                            : "");
    }
    if (c.kind == OleContent::Kind::Failed) {
      // Looks for a part of the message, so its other wording may change. An empty says would
      // match any message.
      EXPECT_NE(got.problem.find(c.says), std::string::npos) << got.problem;
      EXPECT_TRUE(got.bytes.empty());
    }
  }
}

// Checks the unwrapper on stored pictures from a shared database instead of built fixtures, and is
// skipped where that file is absent.
TEST(OleUnwrap, NorthwindPicturesAreBitmaps) {
  const std::string file = PICBASE_TESTDATA "/mdb/northwind/Northwind_statdata.mdb";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared test files are absent";
  auto db = jet::Database::open(file);
  jet::Table& t = db->table("Categories");
  const int picture = t.columnIndex("Picture");
  size_t n = 0;
  // The callback returns a bool, so it has to use EXPECT checks: a failing ASSERT returns without
  // a value and would not compile here.
  t.forEachRow([&](const jet::Row& row) {
    const OleContent got = mdbtool::unwrapOle(t.readLongValue(row.id, picture));
    EXPECT_EQ(kindName(got.kind), "unwrapped") << got.problem;
    EXPECT_EQ(got.className, "Paint.Picture");
    EXPECT_STREQ(mdbtool::fileExtension(got.bytes), "bmp");
    EXPECT_EQ(got.bytes.size(), 10648u);  // the BMP's own size, without the native data's padding
    ++n;
    return true;
  });
  // The checks above run once per row, so without this count a walk over no rows would pass.
  EXPECT_EQ(n, 8u);
}

// Both slash and backslash end a folder part, control characters and colons are dropped, and a
// name that is only dots or ends in a slash gives an empty string.
TEST(OleUnwrap, NamesFromInsideAnObjectStayInTheirFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", "photo.jpg"},     {"C:\\My Pictures\\cat.bmp", "cat.bmp"},
      {"../../etc/passwd", "passwd"}, {"..", ""},
      {".", ""},                      {"a\nb\x7f:c", "abc"},
      {"dir/", ""},                   {"", ""},
      {std::string(150, 'a') + std::string(100, 'b') + ".jpeg", std::string(150, 'a') + std::string(45, 'b') + ".jpeg"},
      {std::string(197, 'a') + "\xc3\xa4" "bcd.x", std::string(197, 'a') + ".x"},  // no half character
  };
  // The long cases show a limit of 200 bytes that keeps the extension: 150 + 45 + 5 for ".jpeg" is
  // exactly 200. In the last one ".x" leaves 198 bytes, which would split the two-byte letter
  // after 197, so the whole letter goes and 199 bytes remain.
  for (const auto& [in, out] : cases) EXPECT_EQ(mdbtool::safeBaseName(in), out) << in;
}

} // namespace
