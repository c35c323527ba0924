#include "platform/ado/DataLinkFile.h"

#include "platform/ado/ADOConsts.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/DBError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {
// A data link file holds one line that matters; anything much larger is not one.
constexpr qint64 kMaxFileSize = 64 * 1024;

[[noreturn]] void Bad(const QString& name, const QString& why)
{
    DatabaseError(QString::fromLatin1(ADOConsts::SBadDataLinkFile).arg(name, why));
}
}  // namespace

QString ParseDataLinkFile(const QByteArray& bytes, const QString& name)
{
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        if (bytes.size() % 2 != 0)
            Bad(name, QStringLiteral("its UTF-16 text has an odd number of bytes"));
        QStringDecoder decode(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        text = decode(bytes.mid(2));
        if (decode.hasError() || !QStringView(text).isValidUtf16())
            Bad(name, QStringLiteral("its UTF-16 text is damaged"));
    } else {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
        if (decode.hasError())
            Bad(name, QStringLiteral("it is neither UTF-16 with a byte order mark nor UTF-8"));
    }
    if (text.contains(QChar(0)))
        Bad(name, QStringLiteral("it holds a zero character"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();  // "\r" of CR LF line ends included
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('[')))
            continue;
        return line;
    }
    Bad(name, QStringLiteral("it holds no connection string"));
}

QString ReadDataLinkFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Bad(path, file.errorString());
    if (file.size() > kMaxFileSize)
        Bad(path, QStringLiteral("it is larger than %1 bytes").arg(kMaxFileSize));
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        Bad(path, file.errorString());
    return ParseDataLinkFile(bytes, path);
}

QString ProgramConnectionString(const QString& programFolder)
{
    const QString udl = programFolder + QStringLiteral("db2.udl");
    if (QFileInfo::exists(udl))
        return ReadDataLinkFile(udl);
    // An Access 2007 or later database (.accdb) when there is no db2.mdb; the same provider reads it.
    const QString accdb = programFolder + QStringLiteral("db2.accdb");
    if (!QFileInfo::exists(programFolder + QStringLiteral("db2.mdb")) && QFileInfo::exists(accdb))
        return QStringLiteral("Provider=") + QString::fromLatin1(ADOConsts::JetProvider) +
               QStringLiteral(";User ID=Admin;Data Source=") + TConnectionString::QuoteValue(accdb);
    return BuildJetConnectionString(programFolder);
}
