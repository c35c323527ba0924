// Errors of the database framework. DatabaseError prefixes the text with the name of the
// component that raised it ("ADOQuery1: Field 'ris' not found"); no prefix when it has no name.
#pragma once

#include "platform/core/Exception.h"

#include <QString>

class QObject;

PICBASE_DECLARE_EXCEPTION(EDatabaseError, Exception);

// Raises EDatabaseError with message, prefixed by component's name and ": " when it has one.
[[noreturn]] void DatabaseError(const QString& message, const QObject* component = nullptr);
