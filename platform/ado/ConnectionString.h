// Connection strings: "attribute=value" pairs separated by ";". Attribute names are matched without
// regard to case and trimmed; a value may be enclosed in double or single quotes (the quote
// doubled inside), which lets it hold ";", "=" and spaces at its ends; an unquoted value runs to
// the next ";" and is trimmed. A later pair of the same name replaces an earlier one.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class TConnectionString {
public:
    // Raises EDatabaseError "Connection string is not valid: ..." for an unterminated quote or
    // text after a closing quote.
    static TConnectionString Parse(const QString& text);

    // The value of the attribute name; empty when absent.
    QString Value(const QString& name) const;
    bool Has(const QString& name) const;
    const QList<QPair<QString, QString>>& Pairs() const { return pairs_; }

    // A value as it must be written: unchanged when it needs no quotes, otherwise enclosed in
    // double quotes (single quotes when it holds a double quote but no single one), the
    // enclosing quote doubled inside.
    static QString QuoteValue(const QString& value);

private:
    QList<QPair<QString, QString>> pairs_;
};

// The connection string the main window uses for "db2.mdb" in folder (which ends with its
// delimiter): "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=" + folder + "db2.mdb".
// The path goes in as it is (spaces included) unless it holds ";" or a quote or has spaces at its
// ends, which would change the string's meaning; then it is quoted.
QString BuildJetConnectionString(const QString& programFolder);
// The folder of the program file with its trailing "/" (empty when the path has none).
QString ProgramFolderOf(const QString& programPath);
