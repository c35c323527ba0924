// TDBImage: the picture control that shows the picture stored in one BLOB field of the current
// record. It owns its field data link (FieldLink) and the picture it draws (DisplayPicture).
// Every data change empties the picture and, with AutoDisplay on, decodes the stored value; the
// picture is drawn stretched, scaled down in proportion, or at natural size, centred when Center
// is on; while no picture is loaded the field's display label is shown in round brackets.
// Editing by keyboard, mouse and clipboard builds on the protected handlers below.
#pragma once

#include "platform/core/Actions.h"
#include "platform/forms/Align.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Keyboard.h"
#include "platform/db/DataSource.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

class TField;
class TFieldDataLink;
class TGraphic;
class TPicture;
class QPainter;

class TBorderStyleEnums {
    Q_GADGET
public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)
};
using TBorderStyle = TBorderStyleEnums::TBorderStyle;

class TDBImage : public TCustomControl, public TActionTarget {
    Q_OBJECT
    Q_PROPERTY(TAlignEnums::TAlign Align READ Align WRITE SetAlign)
    Q_PROPERTY(bool AutoDisplay READ AutoDisplay WRITE SetAutoDisplay)
    Q_PROPERTY(TBorderStyleEnums::TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
    Q_PROPERTY(bool Ctl3D READ Ctl3D WRITE SetCtl3D)
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool QuickDraw READ QuickDraw WRITE SetQuickDraw)
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
public:
    explicit TDBImage(QWidget* parent = nullptr);
    ~TDBImage() override;

    // ---- published properties -----------------------------------------------------------------
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align) { align_ = align; }
    bool AutoDisplay() const { return autoDisplay_; }
    // Switching it on loads the stored picture at once; switching it off keeps what is shown.
    void SetAutoDisplay(bool on);
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    bool Center() const { return center_; }
    void SetCenter(bool on);
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool on);
    QString DataField() const;
    void SetDataField(const QString& name);
    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    bool ReadOnly() const;
    void SetReadOnly(bool on);
    bool QuickDraw() const { return quickDraw_; }
    void SetQuickDraw(bool on) { quickDraw_ = on; }
    bool Proportional() const { return proportional_; }
    void SetProportional(bool on);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool on);

    // ---- the picture and its field --------------------------------------------------------------
    // The picture shown. A graphic that code assigns to it counts as an edit.
    TPicture* DisplayPicture() const { return displayPicture_.get(); }
    TFieldDataLink* FieldLink() const { return fieldLink_.get(); }
    bool PictureIsLoaded() const { return pictureIsLoaded_; }
    // Reads the field's stored value into DisplayPicture anew. Decoder errors propagate; the
    // picture and a pending change stay as they were then. A successful load drops a pending change.
    // A data change that meets a value the decoder refuses reports the error itself, so that the
    // data source's notice still reaches every other control; the value is then not decoded nor
    // reported again while the field holds it, and an edit of the picture replaces it.
    virtual void LoadFieldPicture();
    // Stores value, the bytes of a picture file, by calling store (which gives the control's field
    // these very bytes, sharing them) and shows it, decoding it once and before store: bytes the
    // decoder refuses raise its error and are not stored. A picture the field's value gives back
    // is let go before the decode, so that the old and the new picture are not held at once;
    // after an error the control shows the field's value as before.
    void StorePicture(const QByteArray& value, const std::function<void()>& store);
    // The data-link query: the control's field data link.
    virtual TFieldDataLink* GetDataLink() const { return fieldLink_.get(); }

    // The target rectangle of a w by h picture scaled down in proportion into a cw by ch client
    // area (never enlarged), centred when center is on; w and h are not both zero.
    static QRect ComputeFitRect(int w, int h, int cw, int ch, bool center);
    // The client area in the control's coordinates: inside the border.
    QRect ClientRect() const { return contentsRect(); }
    // The text shown while no picture is loaded: "(" + display label or component name + ")".
    QString LabelText() const;

    // ---- events raised by the platform's handling ------------------------------------------------
    TNotifyEvent OnClick, OnDblClick, OnEnter, OnExit;
    TKeyEvent OnKeyDown, OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TMouseEvent OnMouseDown, OnMouseUp;
    bool SetEvent(const QString& name, TNotifyEvent handler) override;

    // ---- stored picture decoding (DBImageDecode.cpp) --------------------------------------------
    // Reads the field's whole stored value, recognises its format from its first three bytes and
    // places the decoded picture in picture. Returns true when a picture was decoded. No field, a
    // field that is not a BLOB field, a null value or a value of 3 bytes or fewer empty the
    // picture and return false. When the reader fails, its exception propagates unchanged and the
    // picture stays exactly as it was. Uses none of the control's state.
    // A JPEG picture far larger than bound (when given) is decoded scaled down to what a display
    // of that size can show; its stored bytes stay unchanged.
    static bool DecodeStoredPicture(TField* field, TPicture& picture, QSize bound = {});
    // The same over a value already in memory; null stands for a null value.
    static bool DecodeStoredPicture(const QByteArray* value, TPicture& picture, QSize bound = {});
    // The size a stored picture is decoded for: the control's screen, or its client area when
    // that is larger.
    QSize DecodeBound() const;

protected:
    // The link's callbacks and the picture's change callback.
    virtual void HandleDataChange(QObject* Sender);
    virtual void WritePictureToField(QObject* Sender);
    virtual void HandlePictureChange(QObject* Sender);
    // Removal notice: a component the control refers to is being freed.
    virtual void Notification(QObject* component);
    // Draws the client area (translated so that the client area starts at 0, 0).
    virtual void Paint(QPainter& painter);
    // The platform's double-click handling: raises OnDblClick.
    virtual void DblClick();
    // True while the control is its window's active control (the one holding or last given the
    // focus), also while the window itself is inactive.
    bool IsActiveControl() const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    // ---- editing by keyboard, mouse and clipboard (DBImageEdit.cpp) -----------------------------
public:
    // Copy puts the picture's graphic on the clipboard (nothing when there is none); cut copies
    // and empties the picture (a stored value that cannot be shown is cut with nothing to copy),
    // paste replaces it by the clipboard's bitmap, both only when the link's BeginEdit allows.
    // Cut and paste are edits: a change of a loaded picture or of a refused value is marked.
    void CopyPictureToClipboard();
    void CutPictureToClipboard();
    void PastePictureFromClipboard();
    // The control's own handling of an action, then its data source's.
    bool ExecuteAction(TBasicAction* action) override;
    bool UpdateAction(TBasicAction* action) override;
    // Whether the control can take the focus now (visible, enabled, a focus policy).
    bool CanFocus() const;

protected:
    // Key down after OnKeyDown (Shift+Insert pastes, Ctrl+Insert copies, Shift+Delete cuts) and
    // the typed character after OnKeyPress (Ctrl+C, Enter reloads, Ctrl+V, Ctrl+X, Escape drops
    // the change); a handler that changes or clears the key changes what happens.
    virtual void KeyDown(TKey& Key, TShiftState Shift);
    virtual void KeyPress(char16_t& Key);
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // A left press takes the focus when TabStop is on, then raises OnMouseDown; the release
    // raises OnMouseUp and, over the control, OnClick.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Focus enter and exit (the exit writes a pending change in edit or insert state and takes
    // the focus back when that fails) and the double-click (reload first, then the display's
    // handling, also after a refused value, and OnMouseDown with ssDouble) come here before the
    // handlers above.
    bool event(QEvent* event) override;
    // The cut, copy and paste requests (TClipboardRequestEvent).
    void customEvent(QEvent* event) override;

private:
    // Writes a pending change at the exit; false when that failed (the focus is back, the error
    // reported).
    bool FocusExit();
    bool clicked_ = false;  // a left press on the control awaits its release (then OnClick)
    // ---- end of the editing section -------------------------------------------------------------

private:
    void ApplyBorder();
    // Clears the link's pending mark without loading again (the mark follows every data-change
    // callback that returns).
    void DropPendingChange();
    // Draws graphic scaled into target (client coordinates); scaled pixels are kept for repaints.
    void DrawGraphic(QPainter& painter, const TGraphic& graphic, const QRect& target);

    std::unique_ptr<TFieldDataLink> fieldLink_;
    std::unique_ptr<TPicture> displayPicture_;
    TBorderStyle borderStyle_ = TBorderStyleEnums::bsSingle;
    bool autoDisplay_ = true;
    bool stretch_ = false;
    bool center_ = true;
    bool pictureIsLoaded_ = false;
    bool quickDraw_ = true;
    bool proportional_ = false;
    bool ctl3D_ = true;
    TAlign align_ = TAlignEnums::alNone;

    // The stored value the picture was last decoded from, sharing its bytes (no copy); null once
    // the picture changes otherwise. A data change that leaves the field holding these very bytes
    // (the record just posted with them) needs no second decode.
    QByteArray shownBytes_;
    bool ShowsFieldValue() const;
    // The stored value whose decode failed (reported), sharing its bytes; null when the last load
    // succeeded or a data change brought another value.
    QByteArray failedBytes_;
    // Whether the field still holds failedBytes_.
    bool HoldsFailedValue() const;
    int loading_ = 0;              // > 0 while the picture changes by a load, not an edit
    bool ignoreDataChange_ = false;  // DropPendingChange's callback does nothing
    // The last scaled picture: which picture (generation) at which size.
    quint64 pictureGeneration_ = 0;
    quint64 scaledGeneration_ = 0;
    QSize scaledSize_;
    QImage scaled_;
    QMetaObject::Connection sourceDestroyed_;  // the data source's removal notice
};
