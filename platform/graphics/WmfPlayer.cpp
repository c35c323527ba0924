// Playback of Windows metafile records onto a QPainter: the object records (pens, brushes, fonts;
// other objects hold their slot), drawing, text, clipping and bitmap records, and the window
// origin and extent that map metafile units onto the target. Unknown records are skipped, and so is
// a record too short for its parameters.
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ByteCursor.h"
#include "platform/graphics/Metafile.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <variant>
#include <vector>

namespace graphics::wmf {

namespace {

struct ShortRecord {};
[[noreturn]] void RecordTooShort()
{
    throw ShortRecord{};
}

enum Function : quint16 {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_RESTOREDC = 0x0127,
    META_SELECTPALETTE = 0x0234,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DELETEOBJECT = 0x01F0,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_INTERSECTCLIPRECT = 0x0416,
    META_EXCLUDECLIPRECT = 0x0415,
    META_RECTANGLE = 0x041B,
    META_PATBLT = 0x061D,
    META_SETPIXEL = 0x041F,
    META_ELLIPSE = 0x0418,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_DIBSTRETCHBLT = 0x0B41,
    META_STRETCHDIB = 0x0F43,
    META_CREATEPALETTE = 0x00F7,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_CREATEREGION = 0x06FF,
};

struct Placeholder {};
using Object = std::variant<std::monostate, QPen, QBrush, QFont, Placeholder>;

struct DcState {
    QPen pen{Qt::black, 0};
    QBrush brush{Qt::white};
    QFont font;
    QColor textColor{Qt::black};
    QColor backColor{Qt::white};
    bool opaqueBackground = true;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    int textAlign = 0;
    QPointF position;
    QPointF windowOrg;
    QSizeF windowExt;
    QPainterPath clip;
    bool clipped = false;
};

QColor ColorRef(quint32 v)
{
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

class Player {
public:
    Player(QPainter& painter, const QRect& bounds, const QRectF& target, int objectCount)
        : painter_(painter), target_(target), objects_(size_t(std::clamp(objectCount, 0, 65535)))
    {
        dc_.windowOrg = bounds.topLeft();
        dc_.windowExt = QSizeF(bounds.width(), bounds.height());
    }

    void Play(ByteCursor& in)
    {
        while (in.Has(6)) {
            const quint32 words = in.U32();
            const quint16 function = in.U16();
            const qint64 paramBytes = qint64(words) * 2 - 6;
            if (words < 3 || paramBytes > in.Left() || function == META_EOF)
                return;
            ByteCursor params(in.Here(), paramBytes, RecordTooShort);
            in.Skip(paramBytes);
            try {
                Record(function, params);
            } catch (const ShortRecord&) {
            }
        }
    }

private:
    void ApplyTransform()
    {
        QTransform t;
        const double sx = dc_.windowExt.width() ? target_.width() / dc_.windowExt.width() : 1.0;
        const double sy = dc_.windowExt.height() ? target_.height() / dc_.windowExt.height() : 1.0;
        t.translate(target_.left(), target_.top());
        t.scale(sx, sy);
        t.translate(-dc_.windowOrg.x(), -dc_.windowOrg.y());
        painter_.setTransform(t);
        if (dc_.clipped)
            painter_.setClipPath(dc_.clip);
        else
            painter_.setClipping(false);
    }

    void Apply()
    {
        ApplyTransform();
        painter_.setPen(dc_.pen);
        painter_.setBrush(dc_.brush);
        painter_.setFont(dc_.font);
        painter_.setBackground(dc_.backColor);
        painter_.setBackgroundMode(dc_.opaqueBackground ? Qt::OpaqueMode : Qt::TransparentMode);
    }

    static QRectF Rect(ByteCursor& p)  // parameters in reverse: bottom, right, top, left
    {
        const qreal bottom = p.I16(), right = p.I16(), top = p.I16(), left = p.I16();
        return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
    }

    QPolygonF Points(ByteCursor& p, int count)
    {
        QPolygonF poly;
        poly.reserve(count);
        for (int i = 0; i < count; ++i) {
            const qreal x = p.I16();
            const qreal y = p.I16();
            poly << QPointF(x, y);
        }
        return poly;
    }

    void AddObject(Object object)
    {
        for (auto& slot : objects_)
            if (std::holds_alternative<std::monostate>(slot)) {
                slot = std::move(object);
                return;
            }
    }

    // Angle in degrees (Qt's 1/16) of point p seen from the centre of r.
    static int Angle16(const QRectF& r, QPointF p)
    {
        const QPointF c = r.center();
        const double a = qRadiansToDegrees(std::atan2(-(p.y() - c.y()) * r.width(), (p.x() - c.x()) * r.height()));
        return int(std::lround(a * 16));
    }

    void ArcLike(quint16 function, ByteCursor& p)
    {
        const qreal yEnd = p.I16(), xEnd = p.I16(), yStart = p.I16(), xStart = p.I16();
        const QRectF r = Rect(p);
        const int a0 = Angle16(r, {xStart, yStart});
        int span = Angle16(r, {xEnd, yEnd}) - a0;
        if (span <= 0)
            span += 360 * 16;
        if (function == META_ARC)
            painter_.drawArc(r, a0, span);
        else if (function == META_PIE)
            painter_.drawPie(r, a0, span);
        else
            painter_.drawChord(r, a0, span);
    }

    void Text(ByteCursor& p, bool extended)
    {
        QString text;
        qreal x, y;
        if (extended) {
            y = p.I16();
            x = p.I16();
            const int count = p.I16();
            const int options = p.U16();
            if (options & 0x0006)  // clipped or opaque: a rectangle follows
                p.Skip(8);
            text = QString::fromLatin1(reinterpret_cast<const char*>(p.Take(std::max(count, 0))), std::max(count, 0));
        } else {
            const int count = p.I16();
            const int bytes = std::max(count, 0);
            text = QString::fromLatin1(reinterpret_cast<const char*>(p.Take(bytes + (bytes & 1))), bytes);
            y = p.I16();
            x = p.I16();
        }
        if (dc_.textAlign & 0x0001) {  // TA_UPDATECP
            x = dc_.position.x();
            y = dc_.position.y();
        }
        const QFontMetricsF metrics(dc_.font);
        const qreal width = metrics.horizontalAdvance(text);
        if ((dc_.textAlign & 0x0006) == 0x0006)
            x -= width / 2;  // TA_CENTER
        else if (dc_.textAlign & 0x0002)
            x -= width;  // TA_RIGHT
        if ((dc_.textAlign & 0x0018) == 0)
            y += metrics.ascent();  // TA_TOP
        else if (dc_.textAlign & 0x0008)
            y -= metrics.descent();  // TA_BOTTOM
        painter_.setPen(dc_.textColor);
        painter_.drawText(QPointF(x, y), text);
        painter_.setPen(dc_.pen);
    }

    void StretchBitmap(ByteCursor& p, bool stretch, bool withHeaderOnly)
    {
        p.U32();  // raster operation
        if (!withHeaderOnly)
            p.U16();  // colour usage of StretchDIBits
        qreal srcH = 0, srcW = 0;
        if (stretch) {
            srcH = p.I16();
            srcW = p.I16();
        }
        const qreal srcY = p.I16(), srcX = p.I16();
        if (!stretch) {
            srcH = p.I16();
            srcW = p.I16();
        }
        const qreal dstH = stretch ? p.I16() : srcH;
        const qreal dstW = stretch ? p.I16() : srcW;
        if (!stretch) {
            const qreal y = p.I16(), x = p.I16();
            DrawDib(p, QRectF(x, y, dstW, dstH), QRectF(srcX, srcY, srcW, srcH));
            return;
        }
        const qreal y = p.I16(), x = p.I16();
        DrawDib(p, QRectF(x, y, dstW, dstH), QRectF(srcX, srcY, srcW, srcH));
    }

    void DrawDib(ByteCursor& p, const QRectF& dst, const QRectF& src)
    {
        // The packed bitmap that follows is a bitmap file without its 14-byte file header.
        const qint64 size = p.Left();
        if (size < 16)
            return;
        QByteArray file("BM", 2);
        file.append(12, '\0');
        file.append(reinterpret_cast<const char*>(p.Here()), size);
        QImage image;
        try {
            image = ReadWindowsBitmap(file);
        } catch (const Exception&) {
            return;
        }
        // The source rectangle counts rows from the bottom of the bitmap.
        QRectF from(image.rect());
        if (src.width() > 0 && src.height() > 0)
            from = QRectF(src.x(), image.height() - src.y() - src.height(), src.width(), src.height());
        painter_.drawImage(dst.normalized(), image, from);
    }

    void Record(quint16 function, ByteCursor& p)
    {
        switch (function) {
        case META_SAVEDC:
            saved_.push_back(dc_);
            return;
        case META_RESTOREDC: {
            const int n = p.I16();
            const int count = n < 0 ? -n : int(saved_.size()) - n;
            for (int i = 0; i < count && !saved_.empty(); ++i) {
                dc_ = saved_.back();
                saved_.pop_back();
            }
            Apply();
            return;
        }
        case META_SETWINDOWORG: {
            const qreal y = p.I16(), x = p.I16();
            dc_.windowOrg = {x, y};
            ApplyTransform();
            return;
        }
        case META_SETWINDOWEXT: {
            const qreal y = p.I16(), x = p.I16();
            dc_.windowExt = {x, y};
            ApplyTransform();
            return;
        }
        case META_SETBKCOLOR:
            dc_.backColor = ColorRef(p.U32());
            painter_.setBackground(dc_.backColor);
            return;
        case META_SETTEXTCOLOR:
            dc_.textColor = ColorRef(p.U32());
            return;
        case META_SETBKMODE:
            dc_.opaqueBackground = p.U16() == 2;
            painter_.setBackgroundMode(dc_.opaqueBackground ? Qt::OpaqueMode : Qt::TransparentMode);
            return;
        case META_SETPOLYFILLMODE:
            dc_.fillRule = p.U16() == 2 ? Qt::WindingFill : Qt::OddEvenFill;
            return;
        case META_SETTEXTALIGN:
            dc_.textAlign = p.U16();
            return;
        case META_CREATEPENINDIRECT: {
            const int style = p.U16();
            const int width = p.I16();
            p.I16();
            const QColor color = ColorRef(p.U32());
            QPen pen(color, std::abs(width));
            switch (style & 0x0F) {
            case 1: pen.setStyle(Qt::DashLine); break;
            case 2: pen.setStyle(Qt::DotLine); break;
            case 3: pen.setStyle(Qt::DashDotLine); break;
            case 4: pen.setStyle(Qt::DashDotDotLine); break;
            case 5: pen.setStyle(Qt::NoPen); break;
            default: break;
            }
            AddObject(pen);
            return;
        }
        case META_CREATEBRUSHINDIRECT: {
            const int style = p.U16();
            const QColor color = ColorRef(p.U32());
            const int hatch = p.U16();
            QBrush brush(color);
            if (style == 1)
                brush = Qt::NoBrush;
            else if (style == 2) {
                static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                              Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
                brush.setStyle(hatch >= 0 && hatch < 6 ? kHatches[hatch] : Qt::SolidPattern);
            }
            AddObject(brush);
            return;
        }
        case META_CREATEFONTINDIRECT: {
            const int height = p.I16();
            p.I16();  // width
            p.I16();  // escapement
            p.I16();  // orientation
            const int weight = p.I16();
            const int italic = p.U8();
            const int underline = p.U8();
            const int strikeOut = p.U8();
            p.Skip(5);  // character set, precisions, quality, pitch and family
            const qint64 nameBytes = std::min<qint64>(p.Left(), 32);
            const char* name = reinterpret_cast<const char*>(p.Take(nameBytes));
            QFont font(QString::fromLatin1(name, qstrnlen(name, uint(nameBytes))));
            font.setPixelSize(std::max(1, std::abs(height)));
            if (weight > 0)
                font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
            font.setItalic(italic);
            font.setUnderline(underline);
            font.setStrikeOut(strikeOut);
            AddObject(font);
            return;
        }
        case META_CREATEPALETTE:
        case META_DIBCREATEPATTERNBRUSH:
        case META_CREATEREGION:
            AddObject(Placeholder{});
            return;
        case META_SELECTOBJECT: {
            const size_t index = p.U16();
            if (index >= objects_.size())
                return;
            const Object& object = objects_[index];
            if (auto* pen = std::get_if<QPen>(&object))
                dc_.pen = *pen, painter_.setPen(dc_.pen);
            else if (auto* brush = std::get_if<QBrush>(&object))
                dc_.brush = *brush, painter_.setBrush(dc_.brush);
            else if (auto* font = std::get_if<QFont>(&object))
                dc_.font = *font, painter_.setFont(dc_.font);
            return;
        }
        case META_DELETEOBJECT: {
            const size_t index = p.U16();
            if (index < objects_.size())
                objects_[index] = std::monostate{};
            return;
        }
        case META_MOVETO: {
            const qreal y = p.I16(), x = p.I16();
            dc_.position = {x, y};
            return;
        }
        case META_LINETO: {
            const qreal y = p.I16(), x = p.I16();
            painter_.drawLine(dc_.position, QPointF(x, y));
            dc_.position = {x, y};
            return;
        }
        case META_SETPIXEL: {
            const QColor color = ColorRef(p.U32());
            const qreal y = p.I16(), x = p.I16();
            painter_.fillRect(QRectF(x, y, 1, 1), color);
            return;
        }
        case META_RECTANGLE:
            painter_.drawRect(Rect(p));
            return;
        case META_ELLIPSE:
            painter_.drawEllipse(Rect(p));
            return;
        case META_ROUNDRECT: {
            const qreal h = p.I16(), w = p.I16();
            painter_.drawRoundedRect(Rect(p), w / 2, h / 2);
            return;
        }
        case META_PATBLT: {
            p.U32();
            const qreal h = p.I16(), w = p.I16(), y = p.I16(), x = p.I16();
            painter_.fillRect(QRectF(x, y, w, h).normalized(), dc_.brush);
            return;
        }
        case META_POLYGON:
        case META_POLYLINE: {
            const int count = p.I16();
            const QPolygonF poly = Points(p, std::max(count, 0));
            if (function == META_POLYGON)
                painter_.drawPolygon(poly, dc_.fillRule);
            else
                painter_.drawPolyline(poly);
            return;
        }
        case META_POLYPOLYGON: {
            const int polygons = std::max<int>(p.I16(), 0);
            std::vector<int> counts(size_t(std::min<qint64>(polygons, p.Left() / 2)));
            for (int& c : counts)
                c = std::max<int>(p.I16(), 0);
            QPainterPath path;
            path.setFillRule(dc_.fillRule);
            for (int c : counts)
                path.addPolygon(Points(p, c)), path.closeSubpath();
            painter_.drawPath(path);
            return;
        }
        case META_ARC:
        case META_PIE:
        case META_CHORD:
            ArcLike(function, p);
            return;
        case META_TEXTOUT:
            Text(p, false);
            return;
        case META_EXTTEXTOUT:
            Text(p, true);
            return;
        case META_INTERSECTCLIPRECT:
        case META_EXCLUDECLIPRECT: {
            QPainterPath rect;
            rect.addRect(Rect(p));
            QPainterPath current = dc_.clip;
            if (!dc_.clipped) {
                current = QPainterPath();
                current.addRect(QRectF(dc_.windowOrg, dc_.windowExt).normalized().adjusted(-1e6, -1e6, 1e6, 1e6));
            }
            dc_.clip = function == META_INTERSECTCLIPRECT ? current.intersected(rect) : current.subtracted(rect);
            dc_.clipped = true;
            painter_.setClipPath(dc_.clip);
            return;
        }
        case META_SELECTCLIPREGION:
            dc_.clipped = false;
            painter_.setClipping(false);
            return;
        case META_DIBBITBLT:
            StretchBitmap(p, false, true);
            return;
        case META_DIBSTRETCHBLT:
            StretchBitmap(p, true, true);
            return;
        case META_STRETCHDIB:
            StretchBitmap(p, true, false);
            return;
        default:
            return;  // records that change nothing drawn here (palettes, mapping mode, ...)
        }
    }

    QPainter& painter_;
    QRectF target_;
    std::vector<Object> objects_;
    DcState dc_;
    std::vector<DcState> saved_;

public:
    void Start() { Apply(); }
};

}  // namespace

void PlayMetafile(const QByteArray& value, const QRect& bounds, QPainter& painter, const QRectF& target)
{
    ByteCursor in(value.constData(), value.size(), RecordTooShort);
    try {
        in.Seek(kPlaceableHeaderSize + 10);
        const int objects = in.U16();
        in.Seek(kPlaceableHeaderSize + kMetaHeaderSize);
        painter.save();
        Player player(painter, bounds, target, objects);
        player.Start();
        player.Play(in);
        painter.restore();
    } catch (const ShortRecord&) {
    }
}

}  // namespace graphics::wmf
