/*
 * Turns a field type into its display name by using the enum value as an index.
 */
#include "platform/db/DBTypes.h"

#include <array>

QString FieldTypeName(TFieldType type)
{
    // The order must follow TFieldType: ftBlob is 15, and entry 15 is "Blob".
    static constexpr std::array<const char*, ftFMTBcd + 1> names = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "LargeInt", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
    // Values past the last type give "Unknown".
    return type <= ftFMTBcd ? QString::fromLatin1(names[type]) : QStringLiteral("Unknown");
}
