// TDBImage: the picture control that shows the picture stored in one BLOB field of the current
// record. This declaration is minimal for now; the control is built around it.
#pragma once

#include <QByteArray>
#include <QWidget>

class TField;
class TPicture;

class TDBImage : public QWidget {
public:
    explicit TDBImage(QWidget* parent = nullptr) : QWidget(parent) {}

    // ---- Stored picture decoding (DBImageDecode.cpp) ----------------------------------------
    // Reads the field's whole stored value, recognises its format from its first three bytes and
    // places the decoded picture in picture. Returns true when a picture was decoded. No field, a
    // field that is not a BLOB field, a null value or a value of 3 bytes or fewer empty the
    // picture and return false. When the reader fails, its exception propagates unchanged and the
    // picture stays exactly as it was. Uses none of the control's state.
    static bool DecodeStoredPicture(TField* field, TPicture& picture);
    // The same over a value already in memory; null stands for a null value.
    static bool DecodeStoredPicture(const QByteArray* value, TPicture& picture);
};
