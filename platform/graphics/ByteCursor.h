// Bounded little-endian reading over a byte buffer: every read checks the limit first and calls the
// reader's own failure function instead of reading past it. Numbers read here are checked by the
// caller before they become sizes or indexes.
#pragma once

#include <QtGlobal>
#include <cstdint>
#include <cstring>

namespace graphics {

class ByteCursor {
public:
    using FailFn = void (*)();  // must not return

    ByteCursor(const void* data, qint64 size, FailFn onShort)
        : data_(static_cast<const uchar*>(data)), size_(size), onShort_(onShort) {}

    qint64 Position() const { return pos_; }
    qint64 Size() const { return size_; }
    qint64 Left() const { return size_ - pos_; }
    bool Has(qint64 count) const { return count >= 0 && count <= size_ - pos_; }
    const uchar* Here() const { return data_ + pos_; }
    const uchar* Data() const { return data_; }

    void Need(qint64 count) const
    {
        if (!Has(count))
            onShort_();
    }
    void Seek(qint64 pos)
    {
        if (pos < 0 || pos > size_)
            onShort_();
        pos_ = pos;
    }
    void Skip(qint64 count)
    {
        Need(count);
        pos_ += count;
    }
    const uchar* Take(qint64 count)
    {
        Need(count);
        const uchar* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    quint8 U8() { return *Take(1); }
    quint16 U16()
    {
        const uchar* p = Take(2);
        return quint16(p[0] | (p[1] << 8));
    }
    quint32 U32()
    {
        const uchar* p = Take(4);
        return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    }
    qint16 I16() { return qint16(U16()); }
    qint32 I32() { return qint32(U32()); }

private:
    const uchar* data_;
    qint64 size_;
    qint64 pos_ = 0;
    FailFn onShort_;
};

}  // namespace graphics
