// Sort codes of the General (legacy) order for the ASCII letters and digits of a new database's
// object names: what jet/TextKey.cpp falls back on until its full tables are in place. Index
// pages, trees and keys live in IndexPage.h, IndexTree.h and IndexKey.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

// Appends 0x7F, a code per character, then 0x01; false when `text` holds another character.
bool appendGeneralTextKey(std::vector<uint8_t>& key, const std::string& text);

} // namespace jet
