// Taking the file out of an OLE object as Access stores it in an OLE Object column.
//
// Layers of a stored value (all integers little-endian):
//
//   Access object header               Embedded OLE 1.0 object
//   off size                           size
//    0   2  signature 15 1C              4  OLE version (any value)
//    2   2  header size H                4  format: 1 linked, 2 embedded
//    4   4  object type                  4+n class name ("PBrush", "Package", ...), length-prefixed, NUL-ended
//    8   2  display name length          4+n topic name (a linked object's file)
//   10   2  class name length            4+n item name
//   12   2  display name offset          4  native data size N   (embedded only)
//   14   2  class name offset            N  native data
//   16   4  object size (-1)             .. presentation data, trailer (ignored)
//   20      display name ("Bitmap Image"), class name ("Paint.Picture"), NUL-ended
//    H      the OLE 1.0 object
//
// Native data is, by kind:
//   - a picture file as it is (PBrush/Paint.Picture: a BMP file; other servers: JPEG, GIF, ...)
//   - a bare device-independent bitmap (BITMAPINFOHEADER first): a BMP file header is put before it
//   - the packager's stream (class "Package"):
//       2 signature 02 00; label (NUL-ended: the file name); original path (NUL-ended);
//       4 type 0x00030000 embedded (0x00010000 linked); 4+n temporary path; 4 size S; S file bytes;
//       then optionally the temporary path, label and original path again as 4-byte character
//       count + UTF-16LE, which are preferred for the name when present
//   - an OLE 2 compound document (D0 CF 11 E0 A1 B1 1A E1), read with libgsf: its "\1Ole10Native"
//     stream (4-byte size, then native data as above), else its "CONTENTS" stream, else, for a Word,
//     Excel or PowerPoint document (a "WordDocument", "Workbook"/"Book" or "PowerPoint Document"
//     stream), the compound document itself, else the first stream that starts with a picture
//     signature.
//
// Every length is checked against what is left of its layer; a value that breaks any layer is
// reported, never guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mdbtool {

struct OleContent {
  enum class Kind {
    NotOle,     // the value has no Access object header: use the stored bytes as they are
    Unwrapped,  // `bytes` is the file inside
    Failed,     // a header was there but the object is damaged or holds nothing we can take out
  };
  Kind kind = Kind::NotOle;
  std::vector<uint8_t> bytes;
  std::string className;  // from the Access header, else the OLE 1.0 class name
  std::string fileName;   // the packager's file name, reduced to a safe base name ("" when none)
  std::string extension;  // "doc", "xls" or "ppt" for an Office document ("" otherwise: see fileExtension)
  std::string problem;    // for Failed: what is wrong, as a phrase ("the object is truncated")
};

// Looks inside one stored value. Never throws on bad bytes.
OleContent unwrapOle(const uint8_t* data, size_t size);
inline OleContent unwrapOle(const std::vector<uint8_t>& v) { return unwrapOle(v.data(), v.size()); }

// File name extension for a file's bytes from its signature: bmp, gif, jpg, wmf, png, tif, emf,
// else bin.
const char* fileExtension(const uint8_t* data, size_t size);
inline const char* fileExtension(const std::vector<uint8_t>& v) { return fileExtension(v.data(), v.size()); }

// A name taken from inside an object, made safe to use as the last part of a path in a folder of
// ours: only the part after the last '/' or '\', without control characters, at most 200 bytes
// (the extension kept); "" when nothing usable is left ("", ".", "..").
std::string safeBaseName(const std::string& name);

} // namespace mdbtool
