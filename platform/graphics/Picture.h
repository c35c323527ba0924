// TPicture: a container that owns at most one graphic. Assigning a graphic keeps a copy of it,
// assigning nothing drops it; every change is reported through OnChange with the picture as sender.
#pragma once

#include "platform/core/Events.h"
#include "platform/graphics/Graphic.h"

#include <QObject>
#include <memory>

class TPicture : public QObject {
public:
    explicit TPicture(QObject* parent = nullptr) : QObject(parent) {}
    ~TPicture() override;

    // The graphic held, or null.
    TGraphic* Graphic() const { return graphic_.get(); }
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    // Drops the graphic held and keeps a copy of source (null: none). Reports the change.
    void Assign(const TGraphic* source);
    // Takes another picture's graphic as a copy (null or an empty picture: none). Reports the change.
    void Assign(const TPicture* source);
    // Takes graphic without copying it; for a graphic made for this picture alone. Reports the change.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);

    // Loads a file by its extension through the registered formats. On failure the picture is
    // unchanged and the reader's error propagates.
    void LoadFromFile(const QString& fileName);

    TNotifyEvent OnChange;

private:
    void Changed();

    std::unique_ptr<TGraphic> graphic_;
};
