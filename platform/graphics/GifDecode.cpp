// GIF decoding over giflib's record-level interface: the first image is decoded line by line onto
// the logical screen, so no second copy of the frame is held. Records after it are not read.
#include "platform/graphics/GIFImage.h"
#include "platform/graphics/GraphicsConsts.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace graphics {

namespace {

constexpr int kHeaderAndScreenSize = 13;  // signature, version, logical screen descriptor

[[noreturn]] void Fail(const char* text)
{
    throw GIFException(QString::fromLatin1(text));
}

// giflib's failures, mapped to the reader's own texts.
[[noreturn]] void FailWith(int giflibError)
{
    switch (giflibError) {
    case D_GIF_ERR_NOT_GIF_FILE:
        Fail(GraphicsConsts::SGIFInvalidSignature);
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
        Fail(GraphicsConsts::SGIFPrematureEnd);
    default:
        Fail(GraphicsConsts::SGIFInvalidData);
    }
}

struct Source {
    const uchar* data;
    qsizetype size;
    qsizetype pos;
};

int ReadFromSource(GifFileType* gif, GifByteType* buffer, int count)
{
    auto* src = static_cast<Source*>(gif->UserData);
    const qsizetype n = std::min<qsizetype>(count, src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, size_t(n));
    src->pos += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

void Check(GifFileType* gif, int result)
{
    if (result == GIF_ERROR)
        FailWith(gif->Error);
}

// The screen as an indexed picture: the frame's colours with the transparent entry made
// transparent. Pixels the frame does not cover take fillIndex: the transparent entry, else a spare
// entry made transparent, else the background colour.
QImage MakeCanvas(int width, int height, const ColorMapObject* map, int transparent, bool covered,
                  int background, int* fillIndex)
{
    QList<QRgb> table(256, qRgb(0, 0, 0));
    const int count = map ? std::clamp(map->ColorCount, 0, 256) : 256;
    for (int i = 0; i < count; ++i)
        table[i] = map ? qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue) : qRgb(i, i, i);
    if (transparent >= 0)
        table[transparent] &= 0x00FFFFFFu;
    int fill = std::clamp(background, 0, 255);
    if (!covered && transparent >= 0) {
        fill = transparent;
    } else if (!covered && count < 256) {
        fill = count;
        table[fill] = qRgba(0, 0, 0, 0);
    }
    QImage canvas = AllocateImage(width, height, QImage::Format_Indexed8);
    canvas.setColorTable(table);
    *fillIndex = fill;
    return canvas;
}

}  // namespace

QImage DecodeGifFirstFrame(const QByteArray& value)
{
    // The signature and version are checked here; giflib only compares the first three bytes.
    if (value.size() < 6)
        Fail(value.startsWith(QByteArray("GIF").left(value.size())) ? GraphicsConsts::SGIFPrematureEnd
                                                                     : GraphicsConsts::SGIFInvalidSignature);
    if (!value.startsWith("GIF"))
        Fail(GraphicsConsts::SGIFInvalidSignature);
    if (value.mid(3, 3) != "87a" && value.mid(3, 3) != "89a")
        Fail(GraphicsConsts::SGIFUnsupportedVersion);
    if (value.size() < kHeaderAndScreenSize)
        Fail(GraphicsConsts::SGIFPrematureEnd);

    Source source{reinterpret_cast<const uchar*>(value.constData()), value.size(), 0};
    int error = 0;
    GifHandle gif(DGifOpen(&source, ReadFromSource, &error));
    if (!gif)
        FailWith(error);

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        Check(gif.get(), DGifGetRecordType(gif.get(), &type));
        if (type == TERMINATE_RECORD_TYPE) {
            // No image at all: the logical screen, empty.
            QImage screen = AllocateImage(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
            screen.fill(Qt::transparent);
            return screen;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            Check(gif.get(), DGifGetExtension(gif.get(), &code, &block));
            // Graphic control block: length, flags (bit 0: transparent colour given), delay (2
            // bytes), transparent colour index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 0x01) ? int(block[4]) : -1;
            while (block) {
                Check(gif.get(), DGifGetExtensionNext(gif.get(), &block));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            Fail(GraphicsConsts::SGIFInvalidData);
        break;
    }

    Check(gif.get(), DGifGetImageDesc(gif.get()));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        Fail(GraphicsConsts::SGIFInvalidData);
    CheckPictureSize(desc.Width, desc.Height);
    int width = gif->SWidth;
    int height = gif->SHeight;
    if (width <= 0 || height <= 0) {
        width = desc.Left + desc.Width;
        height = desc.Top + desc.Height;
    }
    CheckPictureSize(width, height);
    const bool covered = desc.Left == 0 && desc.Top == 0 && desc.Width >= width && desc.Height >= height;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    int fill = 0;
    QImage canvas = MakeCanvas(width, height, map, transparent, covered, gif->SBackGroundColor, &fill);
    if (!covered)
        canvas.fill(uint(fill));

    std::vector<GifPixelType> line(size_t(desc.Width));
    auto readRow = [&](int row) {
        Check(gif.get(), DGifGetLine(gif.get(), line.data(), desc.Width));
        const int y = desc.Top + row;
        if (y >= height || desc.Left >= width)
            return;
        const int n = std::min(desc.Width, width - desc.Left);
        std::memcpy(canvas.scanLine(y) + desc.Left, line.data(), size_t(n));
    };
    if (desc.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < desc.Height; row += kStep[pass])
                readRow(row);
    } else {
        for (int row = 0; row < desc.Height; ++row)
            readRow(row);
    }
    return canvas;
}

}  // namespace graphics
