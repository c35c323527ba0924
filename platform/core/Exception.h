// Exceptions of the platform layer. Failures travel as exceptions; each carries the text that the
// default error display shows. ClassName() names the class the way the error display and tests see it.
#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const noexcept { return message_; }
    void SetMessage(const QString& message) { message_ = message; utf8_ = message_.toUtf8(); }
    const char* what() const noexcept override { return utf8_.constData(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    QString message_;
    QByteArray utf8_;
};

// Declares an exception class Name derived from Base with the same constructor.
#define PICBASE_DECLARE_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                                  \
    public:                                                                     \
        using Base::Base;                                                       \
        const char* ClassName() const noexcept override { return #Name; }       \
    }

PICBASE_DECLARE_EXCEPTION(EStreamError, Exception);
PICBASE_DECLARE_EXCEPTION(EReadError, EStreamError);
PICBASE_DECLARE_EXCEPTION(EWriteError, EStreamError);
PICBASE_DECLARE_EXCEPTION(EFOpenError, EStreamError);
PICBASE_DECLARE_EXCEPTION(EInvalidOperation, Exception);
PICBASE_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
PICBASE_DECLARE_EXCEPTION(EComponentError, Exception);
PICBASE_DECLARE_EXCEPTION(EOutOfResources, Exception);
PICBASE_DECLARE_EXCEPTION(EConvertError, Exception);
