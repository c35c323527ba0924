/*
 * Builds test objects from the inside out: a picture can go into a packager stream or a compound
 * document, and the result becomes the native data of accessObject. Numbers are appended low byte
 * first, and sizes and offsets are computed from the parts given, so a caller can cut or patch one
 * layer while the others stay consistent. Results are new vectors that the caller may alter
 * freely.
 */
#include "OleFixtures_support.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

namespace olefix {
namespace {

// Keeps the low 16 bits of v and drops the rest without a check.
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void putString(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// The count includes the closing zero, but an empty string is a zero count alone: "PBrush" gives
// 7, six letters and a 0.
void putLengthPrefixed(Bytes& b, const std::string& s) {
  if (s.empty()) return put32(b, 0);
  put32(b, uint32_t(s.size() + 1));
  putString(b, s);
  b.push_back(0);
}

} // namespace

Bytes accessObject(const std::string& className, const std::string& oleClass, const Bytes& native, uint32_t format,
                   const std::string& topic) {
  const std::string display = "Object";
  Bytes b;
  // For "Paint.Picture" this is 20 + 7 + 14 = 41, the offset where the OLE object starts.
  const uint32_t headerSize = uint32_t(20 + display.size() + 1 + className.size() + 1);
  put16(b, 0x1C15);
  put16(b, headerSize);
  put32(b, 2);
  put16(b, uint32_t(display.size() + 1));
  put16(b, uint32_t(className.size() + 1));
  put16(b, 20);
  put16(b, uint32_t(20 + display.size() + 1));
  put32(b, 0xFFFFFFFF);
  putString(b, display);
  b.push_back(0);
  putString(b, className);
  b.push_back(0);
  put32(b, 0x0501);
  put32(b, format);
  putLengthPrefixed(b, oleClass);
  putLengthPrefixed(b, topic);
  putLengthPrefixed(b, "");
  // For a linked object neither a size nor data is written, and native is ignored.
  if (format == 2) {
    put32(b, uint32_t(native.size()));
    b.insert(b.end(), native.begin(), native.end());
  }
  // What Access writes after the object (an empty presentation and its trailer).
  const uint8_t trailer[] = {0x01, 0x05, 0, 0, 0, 0, 0, 0, 0xAD, 0x05, 0xFE, 0x00};
  b.insert(b.end(), trailer, trailer + sizeof trailer);
  return b;
}

Bytes packageStream(const std::string& label, const std::string& path, const Bytes& file, bool unicodeNames,
                    const std::u16string& unicodeLabel) {
  Bytes b;
  put16(b, 2);
  putString(b, label);
  b.push_back(0);
  putString(b, path);
  b.push_back(0);
  put32(b, 0x00030000);
  putLengthPrefixed(b, "C:\\TEMP\\" + label);
  put32(b, uint32_t(file.size()));
  b.insert(b.end(), file.begin(), file.end());
  if (unicodeNames) {
    // Counts UTF-16 units and writes no closing zero, unlike putLengthPrefixed.
    auto putUnicode = [&](const std::u16string& s) {
      put32(b, uint32_t(s.size()));
      for (char16_t c : s) put16(b, c);
    };
    putUnicode(u"C:\\TEMP\\x");
    putUnicode(unicodeLabel);
    putUnicode(u"C:\\Pictures\\" + unicodeLabel);
  }
  return b;
}

Bytes compoundDocument(const std::vector<std::pair<std::string, Bytes>>& streams) {
  gsf_init();
  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(memory);
  for (const auto& [name, data] : streams) {
    GsfOutput* child = gsf_outfile_new_child(root, name.c_str(), FALSE);
    gsf_output_write(child, data.size(), data.data());
    gsf_output_close(child);
    g_object_unref(child);
  }
  // Closing root completes the document, so it comes before reading; p points into memory's own
  // buffer, which out must copy before the last unref.
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
  const guint8* p = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
  Bytes out(p, p + gsf_output_size(memory));
  g_object_unref(memory);
  return out;
}

Bytes sized(const Bytes& data) {
  Bytes b;
  put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes bareBitmap() {
  Bytes b;
  put32(b, 40);
  put32(b, 2);  // width
  put32(b, 1);  // height
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);  // compression, size, resolution, colours
  const uint8_t pixels[8] = {0, 0, 255, 0, 255, 0, 0, 0};  // red, green, row padding
  b.insert(b.end(), pixels, pixels + 8);
  return b;
}

Bytes bmpFile(size_t padding) {
  Bytes dib = bareBitmap();
  Bytes b = {'B', 'M'};
  // Taken before the padding is added: with padding 8 the field says 62 while the vector holds 70
  // bytes.
  put32(b, uint32_t(14 + dib.size()));
  put32(b, 0);
  put32(b, 54);
  b.insert(b.end(), dib.begin(), dib.end());
  b.resize(b.size() + padding, 0);
  return b;
}

Bytes jpegStart() { return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}; }

} // namespace olefix
