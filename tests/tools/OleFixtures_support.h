// OLE objects made the way Access stores them, for the unwrapper's tests: each layer is built from
// its parts, so a test can break exactly one of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace olefix {

using Bytes = std::vector<uint8_t>;

// The Access object header (display name, class name) followed by an OLE 1.0 object of `format`
// (2 embedded, 1 linked) with class `oleClass`, topic `topic` and, when embedded, `native`.
Bytes accessObject(const std::string& className, const std::string& oleClass, const Bytes& native,
                   uint32_t format = 2, const std::string& topic = "");

// The packager's stream for an embedded file; `unicodeNames` adds the UTF-16 copies of the names.
Bytes packageStream(const std::string& label, const std::string& path, const Bytes& file, bool unicodeNames = false,
                    const std::u16string& unicodeLabel = u"");

// An OLE 2 compound document holding these streams at its root (written with libgsf).
Bytes compoundDocument(const std::vector<std::pair<std::string, Bytes>>& streams);

// Stream contents with the 4-byte size in front (the form of the "\1Ole10Native" stream).
Bytes sized(const Bytes& data);

// Small picture files: a 2x1 24-bit BMP (with `padding` zero bytes after it), a bare bitmap (the
// same without its file header), the first bytes of a JPEG.
Bytes bmpFile(size_t padding = 0);
Bytes bareBitmap();
Bytes jpegStart();

} // namespace olefix
