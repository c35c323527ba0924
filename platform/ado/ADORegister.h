// Registers the ADO layer's component classes (TADOConnection, TADOQuery) for form
// descriptions, and the database framework's. Idempotent.
#pragma once

void RegisterADOClasses();
