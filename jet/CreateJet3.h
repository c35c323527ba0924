// Making a new Access 97 (Jet 3) database (CreateJet3.cpp).
#pragma once

#include <string>

namespace jet {

// Creates a new Jet 3 file at `path` holding table1 (ID AutoNumber primary key, ris OLE).
// Errors: Argument when the file exists already, Io when it cannot be written; nothing is left
// under `path` on failure.
void createJet3Database(const std::string& path);

} // namespace jet
