// Registers the database framework's component classes for form descriptions
// (TDataSource, TField, TBlobField). Idempotent.
#pragma once

void RegisterDBClasses();
