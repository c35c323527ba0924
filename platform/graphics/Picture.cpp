#include "platform/graphics/Picture.h"

#include "platform/core/Stream.h"
#include "platform/graphics/PictureFormats.h"

TPicture::~TPicture() = default;

void TPicture::Assign(const TGraphic* source)
{
    SetGraphic(source ? source->Clone() : nullptr);
}

void TPicture::Assign(const TPicture* source)
{
    Assign(source ? source->Graphic() : nullptr);
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    graphic_ = std::move(graphic);
    Changed();
}

void TPicture::LoadFromFile(const QString& fileName)
{
    std::unique_ptr<TGraphic> graphic = TPictureFormats::CreateForFile(fileName);
    TFileStream file(fileName, TFileMode::fmOpenRead);
    graphic->LoadFromStream(file);
    SetGraphic(std::move(graphic));
}

void TPicture::Changed()
{
    Fire(OnChange, static_cast<QObject*>(this));
}
