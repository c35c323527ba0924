// The program's own bitmap resources (compiled in under ":/bitmaps/"), looked up by name the way
// the platform does: without regard to case, so "dbn_first" finds DBN_FIRST.
#pragma once

#include "platform/core/Exception.h"

#include <QImage>
#include <QString>

PICBASE_DECLARE_EXCEPTION(EResNotFound, Exception);

namespace FormsConsts {
inline constexpr const char* SResNotFound = "Resource %1 not found";
}

// The pixels of the bitmap resource called name. Raises EResNotFound when the program has no
// bitmap of that name or it cannot be read.
QImage LoadBitmapResource(const QString& name);
