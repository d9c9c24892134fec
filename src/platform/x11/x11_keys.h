// Which explorer key an X key event stands for.
#pragma once
#include <cstdint>

// The handlers' key code for the key whose unshifted keysym is given, or 0 when it is none.
// Keypad navigation keys count only when NumLock is off (Shift inverts NumLock, as on Windows).
int32_t virtualKeyOf(unsigned long unshiftedKeysym, bool numLock, bool shift);
