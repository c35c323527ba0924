// Start-up and shut-down of the program's units, in dependency order: class registrations for
// the form loader, picture formats, and the data layer's hooks.
#pragma once

void InitializeUnits();
void FinalizeUnits();
