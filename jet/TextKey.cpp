/*
 * Maps a column's stored sort-order field to a collation, or throws when it has none for it, and
 * appends a text value's key to an index key through appendGeneralTextKey.
 */
#include "jet/TextKey.h"

#include "jet/Error.h"
#include "jet/IndexWriter.h"

#include <string>

namespace jet {

TextSortOrder textSortOrderFor(uint32_t sortOrderField, bool jet3) {
  uint32_t lang = sortOrderField & 0xFFFF;
  // In Jet 4, 0x01000409 splits into language 0x409 and version 1, hence General.
  uint32_t version = jet3 ? 0 : (sortOrderField >> 24);
  if (lang == 0 || lang == 0x409) {
    if (jet3) return TextSortOrder::General97;
    if (lang == 0 || version == 0) return TextSortOrder::GeneralLegacy;
    if (version == 1) return TextSortOrder::General;
  }
  throw Error(Error::Kind::NotSupported, "text sort order " + std::to_string(lang) + " version " +
                                             std::to_string(version) + " has no index tables here");
}

void appendTextKey(std::vector<uint8_t>& key, std::string_view text, TextSortOrder order, bool ascending) {
  // Placeholder until the full tables land: ASCII letters and digits of names only.
  (void)order;
  std::vector<uint8_t> k;
  if (!appendGeneralTextKey(k, std::string(text)))
    throw Error(Error::Kind::NotSupported, "text index key for a character outside ASCII letters and digits");
  // The key may already hold the bytes of earlier columns; the flip starts here to leave those
  // alone.
  size_t start = key.size();
  key.insert(key.end(), k.begin() + 1, k.end());  // without the flag byte
  if (!ascending)
    for (size_t i = start; i < key.size(); ++i) key[i] = uint8_t(~key[i]);
  key.push_back(0x00);
}

} // namespace jet
