// Layout of a Windows bitmap file, shared by the reader and the writer. All numbers little-endian.
//
// File header (14 bytes)
//   OFFSET SIZE MEANING
//   0      2    "BM"
//   2      4    file size (not trusted)
//   6      4    reserved
//   10     4    offset of the pixel data from the file's start
//
// Bitmap header, first field its own size:
//   12  core header (OS/2 1.x): width u16, height u16, planes u16, bits u16; colours as 3-byte BGR
//   16, 64  OS/2 2.x header: the first 16/40 bytes as the info header; colours as 4-byte BGRx
//   40  info header: width i32, height i32 (negative: rows top-down), planes u16, bits u16,
//       compression u32, image size u32, x/y pixels per metre i32, colours used u32, important u32
//   52, 56  info header plus red, green, blue (and alpha) masks
//   108 (V4), 124 (V5)  the same masks, then colour space data that the reader ignores
// With the 40-byte header and bit-field compression the three (four) masks follow the header.
// Colour table: for 1, 4 and 8 bits, "colours used" entries (0: 2^bits); for other depths it is
// optional and ignored. Rows are padded to 4 bytes and stored bottom-up unless the height is
// negative.
#pragma once

#include <QtGlobal>

namespace graphics::bmp {

inline constexpr int kFileHeaderSize = 14;
inline constexpr int kCoreHeaderSize = 12;
inline constexpr int kOs2ShortHeaderSize = 16;
inline constexpr int kInfoHeaderSize = 40;
inline constexpr int kV4HeaderSize = 108;
inline constexpr int kV5HeaderSize = 124;

enum Compression : quint32 {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_JPEG = 4,
    BI_PNG = 5,
    BI_ALPHABITFIELDS = 6,
};

// Bytes of one stored row of width pixels at bits per pixel, padded to 4 bytes.
inline qint64 RowBytes(qint64 width, int bits) { return ((width * bits + 31) / 32) * 4; }

}  // namespace graphics::bmp
