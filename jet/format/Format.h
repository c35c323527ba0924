// The Jet 4 file format: page offsets and sizes shared by the reader and the writer. Each
// structure is drawn as an OFFSET / SIZE / MEANING table; docs/format/jet4.md says the same at
// more length. All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet::fmt {

inline constexpr size_t kPageSize = 4096;

// ---- Page 0: database header ---------------------------------------------------------------
// OFFSET  SIZE  MEANING
// 0x00    1     page type 0x00
// 0x04    15    "Standard Jet DB" (ACE files: "Standard ACE DB")
// 0x14    1     format version: 0 Jet 3, 1 Jet 4, 2+ ACE (Access 2007 and later)
// 0x18    128   masked region: RC4 with key kHeaderMaskKey (undo on read, redo on write)
//   0x3C  2       code page (1252 in western files)
//   0x3E  4       database encoding key: nonzero = every page but 0 is RC4-encoded
//   0x42  40      database password, UCS-2, XORed with the creation date's integer part
//   0x6E  4       sort order (0x409 General)
//   0x72  8       creation date (double, days since 1899-12-30)
inline constexpr size_t kMagicOffset = 0x04;
inline constexpr char kMagicJet[] = "Standard Jet DB";
inline constexpr char kMagicAce[] = "Standard ACE DB";
inline constexpr size_t kMagicSize = 15;
inline constexpr size_t kVersionOffset = 0x14;
inline constexpr uint8_t kVersionJet3 = 0x00;
inline constexpr uint8_t kVersionJet4 = 0x01;
inline constexpr uint8_t kVersionAce12 = 0x02, kVersionAce14 = 0x03, kVersionAce16 = 0x05, kVersionAce17 = 0x06;
inline constexpr size_t kMaskOffset = 0x18;
inline constexpr size_t kMaskSize = 128;
inline constexpr uint8_t kHeaderMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
inline constexpr size_t kCodePageOffset = 0x3C;
inline constexpr size_t kEncodingKeyOffset = 0x3E;
inline constexpr size_t kPasswordOffset = 0x42;
inline constexpr size_t kPasswordSize = 40;
inline constexpr size_t kSortOrderOffset = 0x6E;
inline constexpr size_t kCreationDateOffset = 0x72;

// ---- Page types (byte 0; byte 1 is 0x01 on every page but 0) -------------------------------
enum PageType : uint8_t {
  kPageHeader = 0x00, kPageData = 0x01, kPageTdef = 0x02, kPageIndexNode = 0x03,
  kPageIndexLeaf = 0x04, kPageUsageBitmap = 0x05
};

// ---- Data page (type 0x01; also long-value pages and usage-map pages) -----------------------
// OFFSET  SIZE  MEANING
// 0       1     0x01
// 1       1     0x01
// 2       2     free bytes
// 4       4     owning TDEF page; "LVAL" on long-value pages
// 8       4     0
// 12      2     number of row slots n
// 14      2*n   row offsets: low 13 bits = row start; row i ends where row i-1 starts (row 0 at
//               the page end); flag 0x8000 deleted, 0x4000 lookup (overflow pointer row)
inline constexpr size_t kDataFreeOffset = 2;
inline constexpr size_t kDataOwnerOffset = 4;
inline constexpr size_t kDataRowCountOffset = 12;
inline constexpr size_t kDataRowTableOffset = 14;
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr uint16_t kRowDeleted = 0x8000;
inline constexpr uint16_t kRowLookup = 0x4000;
inline constexpr uint8_t kLvalMark[4] = {'L', 'V', 'A', 'L'};
inline constexpr size_t kMaxRowsPerPage = 255;
inline constexpr size_t kMaxRowSize = 4060;

// Overflow pointer row (flag 0x4000), and every row/page pointer in the format:
// OFFSET  SIZE  MEANING
// 0       1     row number
// 1       3     page number
inline constexpr size_t kRowPointerSize = 4;

// ---- Table definition (type 0x02), offsets in the definition buffer -------------------------
// Continuation pages: byte 4..7 of each page = next TDEF page (0 = none); the buffer is the
// first page followed by every continuation page without its first 8 bytes.
// OFFSET  SIZE  MEANING
// 0       1     0x02
// 1       1     0x01
// 2       2     free space
// 4       4     next TDEF page
// 8       4     definition length
// 16      4     live row count
// 20      4     last AutoNumber handed out
// 40      1     table type: 0x4E user, 0x53 system
// 41      2     max column number ever + 1 (counts deleted columns)
// 43      2     number of variable-length columns
// 45      2     number of columns
// 47      4     logical index count
// 51      4     physical index count
// 55      4     owned-pages usage map (row 1 B, page 3 B)
// 59      4     free-space-pages usage map
// 63      12*p  per physical index: 4 B 0, 4 B unique-entry count, 4 B 0
// ...     25*c  column blocks, then c names (2 B byte length + UCS-2), then physical indexes
//               (52 B each), logical indexes (28 B each), logical index names, then per long-value
//               column: column number 2 B, owned map 4 B, free map 4 B; ended by 0xFFFF
inline constexpr size_t kTdefNextOffset = 4;
inline constexpr size_t kTdefLenOffset = 8;
inline constexpr size_t kTdefRowCountOffset = 16;
inline constexpr size_t kTdefAutoNumberOffset = 20;
inline constexpr size_t kTdefTableTypeOffset = 40;
inline constexpr size_t kTdefMaxColsOffset = 41;
inline constexpr size_t kTdefVarColsOffset = 43;
inline constexpr size_t kTdefColCountOffset = 45;
inline constexpr size_t kTdefLogIdxOffset = 47;
inline constexpr size_t kTdefPhysIdxOffset = 51;
inline constexpr size_t kTdefOwnedMapOffset = 55;
inline constexpr size_t kTdefFreeMapOffset = 59;
inline constexpr size_t kTdefPhysIdxInfoOffset = 63;
inline constexpr size_t kTdefPhysIdxInfoSize = 12;
inline constexpr size_t kTdefContinuationHeader = 8;

// Column block (25 bytes):
// OFFSET  SIZE  MEANING
// 0       1     type
// 1       4     (unused here)
// 5       2     column number (stable; null-mask bit; deleted columns leave gaps)
// 7       2     index into the variable-offset table
// 9       2     column index
// 11      4     Text: collation; Numeric: precision (11) and scale (12)
// 15      1     flags: 0x01 fixed, 0x02 nullable, 0x04 AutoNumber long, 0x40 AutoNumber GUID
// 16      1     0x01 compressed unicode
// 21      2     offset in the fixed area
// 23      2     length
inline constexpr size_t kColumnBlockSize = 25;
inline constexpr size_t kColType = 0, kColNumber = 5, kColVarIndex = 7, kColIndex = 9,
                        kColPrecision = 11, kColScale = 12, kColFlags = 15, kColExtFlags = 16,
                        kColFixedOffset = 21, kColLength = 23;
inline constexpr uint8_t kColFlagFixed = 0x01, kColFlagNullable = 0x02, kColFlagAutoLong = 0x04,
                         kColFlagAutoGuid = 0x40;
inline constexpr uint8_t kColExtCompressed = 0x01;

// Physical index (52 bytes):
// OFFSET  SIZE  MEANING
// 0       4     0x783
// 4       30    ten (column number 2 B, order 1 B: 1 ascending); column 0xFFFF = unused
// 34      4     index usage map (row 1 B, page 3 B)
// 38      4     first (root) index page
// 42      4     (unknown)
// 46      1     flags: 0x01 unique, 0x02 ignore nulls, 0x08 required
// 47      5     (unknown)
inline constexpr size_t kPhysIndexSize = 52;
inline constexpr size_t kPhysIdxColumns = 4, kPhysIdxColumnCount = 10, kPhysIdxUsageMap = 34,
                        kPhysIdxRootPage = 38, kPhysIdxFlags = 46;

// Logical index (28 bytes):
// OFFSET  SIZE  MEANING
// 0       4     0x659
// 4       4     index number
// 8       4     physical index used
// 12      1     foreign-key reference type
// 13      4     referenced index (-1)
// 17      4     referenced table page
// 21      1     cascade updates
// 22      1     cascade deletes
// 23      1     type: 1 primary key, 2 foreign key, 0 other
inline constexpr size_t kLogIndexSize = 28;
inline constexpr size_t kLogIdxNumber = 4, kLogIdxPhysical = 8, kLogIdxType = 23;

// ---- Row (Jet 4) ----------------------------------------------------------------------------
// OFFSET      SIZE       MEANING
// 0           2          number of columns when the row was written
// 2           ...        fixed area (each fixed column at its fixed-data offset)
// ...         ...        variable data
// end-8-2v-m  2          end of variable data (EOD) offset, only if the table has var columns
// ...         2*v        variable column offsets, last column first
// end-2-m     2          number of variable columns v (only if the table has var columns)
// end-m       m          null mask, ceil(columns/8) bytes, bit set = not null (Boolean: the value)
inline constexpr size_t kRowColumnCountSize = 2;

// ---- Long value (Memo/OLE) field in a row: 12 bytes, inline data following -----------------
// OFFSET  SIZE  MEANING
// 0       3     length
// 3       1     flags: 0x80 inline, 0x40 one long-value row, 0x00 chain of rows
// 4       4     first long-value row (row 1 B, page 3 B)
// 8       4     0
// 12      ...   inline data
// A chain row = next row pointer (4 B, 0 at the end) + data.
inline constexpr size_t kLongValueHeaderSize = 12;
inline constexpr uint8_t kLongInline = 0x80, kLongSingle = 0x40;
inline constexpr uint32_t kLongLengthMask = 0x3FFFFFFF;
inline constexpr size_t kLongChainLinkSize = 4;

// ---- Usage map (a row on a data page) --------------------------------------------------------
// Type 0 (inline):    0 1 B, first page 4 B, bitmap of the rest: bit k of byte j = page first+8j+k
// Type 1 (reference): 1 1 B, then 4-byte page numbers of bitmap pages (type 0x05); page i's
//                     bitmap (from its byte 4) covers pages i*(4092*8) onward
inline constexpr uint8_t kMapInline = 0, kMapReference = 1;
inline constexpr size_t kMapInlineStart = 1, kMapInlineBitmap = 5;
inline constexpr size_t kMapBitmapPageHeader = 4;
inline constexpr size_t kMapPagesPerBitmapPage = (kPageSize - kMapBitmapPageHeader) * 8;

// ---- Catalog -----------------------------------------------------------------------------------
inline constexpr uint32_t kCatalogTdefPage = 2;  // MSysObjects
inline constexpr uint32_t kObjectTypeTable = 1;
inline constexpr uint32_t kObjectSystemFlags = 0x80000002u;

} // namespace jet::fmt

namespace jet {

// ---- One description per file format ----------------------------------------------------------
// Jet 4 (Access 2000-2003) and Jet 3 (Access 97) share one structure with different page sizes,
// field widths and offsets. The pager picks the description from the version byte of page 0 and
// every layer reads its layouts from it; the fmt:: constants above are the Jet 4 values.
//
// Jet 3 layouts where they differ from Jet 4 (offsets as in the Jet 4 tables above):
//   page 0       mask over 126 bytes; password 20 bytes at 0x42 in the code page, masked by the
//                header mask only; sort order 2 bytes at 0x3A; no creation date
//   data page    row count at 8, row offsets from 10
//   row          column count 1 B; variable offsets 1 B each (EOD first, then the columns, last
//                first) with a jump table before the 1-byte variable count: entry j (last first)
//                = the first offset index that lies 256*(j+1) or more bytes in; entries are
//                counted from the row length, so a last, unused one may hold 0xFF
//   TDEF         row count 12, AutoNumber 16, table type 20, max columns 21, var columns 23,
//                columns 25, logical indexes 27, physical indexes 31, owned map 35, free map 39,
//                per physical index 8 B (4 B 0, 4 B unique entries) from 43
//   column       18 bytes: type 0, number 1, var index 3, column index 5 (often 0: then the order
//                of the blocks counts),
//                sort order 9, code page / precision 11 / scale 12, flags 13, fixed offset 14,
//                length 16
//   names        1-byte length + code page text
//   physical ix  39 bytes: ten (column 2 B, order 1 B) at 0, usage map 30, root 34, flags 38
//   logical ix   20 bytes: number 0, physical 4, FK type 8, FK index 9, FK table 13, cascade
//                updates 17, deletes 18, type 19
//   text         code page bytes (one byte a character in 1252), never UCS-2
struct FileFormat {
  const char* name;             // "Jet 4", "Jet 3"
  uint8_t version;              // byte 0x14
  size_t pageSize;
  uint64_t maxFileSize;         // Access refuses to grow a file past this
  bool textUcs2;                // text, memo and names in UCS-2 (else in the file's code page)
  // page 0
  size_t maskSize;
  size_t passwordSize;
  bool passwordDated;           // password UCS-2 and XORed with the creation date
  size_t sortOrderOffset, sortOrderSize;
  // data pages and rows
  size_t dataRowCountOffset, dataRowTableOffset;
  size_t maxRowSize;
  size_t rowCountSize;          // column count at the start of a row; also the width of var offsets
  // table definition
  size_t tdefRowCount, tdefAutoNumber, tdefTableType, tdefMaxCols, tdefVarCols, tdefColCount,
      tdefLogIdx, tdefPhysIdx, tdefOwnedMap, tdefFreeMap, tdefPhysIdxInfo, tdefPhysIdxInfoSize;
  size_t columnBlockSize, colType, colNumber, colVarIndex, colIndex, colPrecision, colScale,
      colFlags, colFixedOffset, colLength;
  size_t colExtFlags;           // kNone in Jet 3 (no compressed unicode)
  size_t colSortOrder, colSortOrderSize;  // text columns: the collation of their index keys
  size_t nameLengthSize;
  size_t physIndexSize, physIdxColumns, physIdxUsageMap, physIdxRootPage, physIdxFlags;
  size_t logIndexSize, logIdxNumber, logIdxPhysical, logIdxRefType, logIdxRefTable, logIdxType;
  // usage maps
  size_t mapInlineBytes;        // bitmap bytes of a new inline map
  size_t mapPagesPerBitmapPage() const { return (pageSize - fmt::kMapBitmapPageHeader) * 8; }
  // ACE (Access 2007 and later): Jet 4's layouts, and what the ACE versions add (AceFormat.h)
  bool ace = false;
  const char* versionName = nullptr;  // as mdb-ver names it: JET3, JET4, ACE12, ACE14, ACE16, ACE17
  size_t colComplexId = kNone;  // complex columns: their id in MSysComplexColumns (4 B)

  static constexpr size_t kNone = ~size_t(0);
  bool isJet3() const { return version == fmt::kVersionJet3; }
};

inline constexpr FileFormat kJet4{
    "Jet 4", fmt::kVersionJet4, fmt::kPageSize, uint64_t(2) << 30, true,
    fmt::kMaskSize, fmt::kPasswordSize, true, fmt::kSortOrderOffset, 4,
    fmt::kDataRowCountOffset, fmt::kDataRowTableOffset, fmt::kMaxRowSize, 2,
    fmt::kTdefRowCountOffset, fmt::kTdefAutoNumberOffset, fmt::kTdefTableTypeOffset, fmt::kTdefMaxColsOffset,
    fmt::kTdefVarColsOffset, fmt::kTdefColCountOffset, fmt::kTdefLogIdxOffset, fmt::kTdefPhysIdxOffset,
    fmt::kTdefOwnedMapOffset, fmt::kTdefFreeMapOffset, fmt::kTdefPhysIdxInfoOffset, fmt::kTdefPhysIdxInfoSize,
    fmt::kColumnBlockSize, fmt::kColType, fmt::kColNumber, fmt::kColVarIndex, fmt::kColIndex,
    fmt::kColPrecision, fmt::kColScale, fmt::kColFlags, fmt::kColFixedOffset, fmt::kColLength,
    fmt::kColExtFlags, fmt::kColPrecision, 4, 2,
    fmt::kPhysIndexSize, fmt::kPhysIdxColumns, fmt::kPhysIdxUsageMap, fmt::kPhysIdxRootPage, fmt::kPhysIdxFlags,
    fmt::kLogIndexSize, fmt::kLogIdxNumber, fmt::kLogIdxPhysical, 12, 17, fmt::kLogIdxType,
    64, false, "JET4"};

inline constexpr FileFormat kJet3{
    "Jet 3", fmt::kVersionJet3, 2048, uint64_t(1) << 30, false,
    126, 20, false, 0x3A, 2,
    8, 10, 2012, 1,
    12, 16, 20, 21, 23, 25, 27, 31, 35, 39, 43, 8,
    18, 0, 1, 3, 5, 11, 12, 13, 14, 16,
    FileFormat::kNone, 9, 2, 1,
    39, 0, 30, 34, 38,
    20, 0, 4, 8, 13, 19,
    128, false, "JET3"};

// The ACE descriptions (Access 2007, 2010, 2016, 2019): Jet 4's layouts with the complex-column id
// at +11 of a column block; what else differs is in jet/format/AceFormat.h.
constexpr FileFormat aceFormat(const char* name, uint8_t version, const char* versionName) {
  FileFormat f = kJet4;
  f.name = name;
  f.version = version;
  f.ace = true;
  f.versionName = versionName;
  f.colComplexId = 11;
  return f;
}
inline constexpr FileFormat kAce12 = aceFormat("ACE12 (Access 2007)", fmt::kVersionAce12, "ACE12");
inline constexpr FileFormat kAce14 = aceFormat("ACE14 (Access 2010)", fmt::kVersionAce14, "ACE14");
inline constexpr FileFormat kAce16 = aceFormat("ACE16 (Access 2016)", fmt::kVersionAce16, "ACE16");
inline constexpr FileFormat kAce17 = aceFormat("ACE17 (Access 2019)", fmt::kVersionAce17, "ACE17");

// The description for version byte `version`, or nullptr when this engine knows no such format.
inline const FileFormat* fileFormatFor(uint8_t version) {
  switch (version) {
    case fmt::kVersionJet3: return &kJet3;
    case fmt::kVersionJet4: return &kJet4;
    case fmt::kVersionAce12: return &kAce12;
    case fmt::kVersionAce14: return &kAce14;
    case fmt::kVersionAce16: return &kAce16;
    case fmt::kVersionAce17: return &kAce17;
    default: return nullptr;
  }
}

} // namespace jet
