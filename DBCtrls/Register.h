// Registers the data-aware controls' classes for form descriptions (TDBImage, TDBNavigator).
// Idempotent; called at start-up.
#pragma once

void RegisterDBCtrlsClasses();
