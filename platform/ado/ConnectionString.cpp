#include "platform/ado/ConnectionString.h"

#include "platform/ado/ADOConsts.h"
#include "platform/db/DBError.h"

namespace {
[[noreturn]] void Bad(const QString& why)
{
    DatabaseError(QString::fromLatin1(ADOConsts::SBadConnectionString).arg(why));
}
}  // namespace

TConnectionString TConnectionString::Parse(const QString& text)
{
    TConnectionString result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Attribute name up to "=" (a ";" first means an empty or valueless item).
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            const QString rest = text.mid(i, (semi < 0 ? n : semi) - i).trimmed();
            if (!rest.isEmpty())
                Bad(QStringLiteral("'%1' has no value").arg(rest));
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        const QString name = text.mid(i, eq - i).trimmed();
        if (name.isEmpty())
            Bad(QStringLiteral("a value has no attribute name"));
        i = eq + 1;
        while (i < n && text[i].isSpace() && text[i] != QLatin1Char(';'))
            ++i;
        QString value;
        if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                Bad(QStringLiteral("the value of '%1' has no closing quote").arg(name));
            while (i < n && text[i].isSpace())
                ++i;
            if (i < n && text[i] != QLatin1Char(';'))
                Bad(QStringLiteral("text follows the quoted value of '%1'").arg(name));
            ++i;
        } else {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            value = text.mid(i, (end < 0 ? n : end) - i).trimmed();
            i = end < 0 ? n : end + 1;
        }
        bool replaced = false;
        for (auto& pair : result.pairs_) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
                pair.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            result.pairs_.append({name, value});
    }
    return result;
}

QString TConnectionString::Value(const QString& name) const
{
    for (const auto& pair : pairs_) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

bool TConnectionString::Has(const QString& name) const
{
    for (const auto& pair : pairs_) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TConnectionString::QuoteValue(const QString& value)
{
    const bool needs = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
                       value.contains(QLatin1Char('\'')) || value != value.trimmed();
    if (!needs)
        return value;
    const QChar quote = (value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\'')))
                            ? QLatin1Char('\'')
                            : QLatin1Char('"');
    QString inner = value;
    inner.replace(quote, QString(2, quote));
    return quote + inner + quote;
}

QString BuildJetConnectionString(const QString& programFolder)
{
    return QStringLiteral("Provider=") + QString::fromLatin1(ADOConsts::JetProvider) +
           QStringLiteral(";User ID=Admin;Data Source=") +
           TConnectionString::QuoteValue(programFolder + QStringLiteral("db2.mdb"));
}

QString ProgramFolderOf(const QString& programPath)
{
    const qsizetype slash = programPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : programPath.left(slash + 1);
}
