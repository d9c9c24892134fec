// Keysyms to the Windows virtual-key codes the handlers take.
#include "platform/x11/x11_keys.h"

#include "app/keys.h"

#include <X11/keysym.h>

int32_t virtualKeyOf(unsigned long sym, bool numLock, bool shift) {
    // With NumLock on the keypad's navigation keys type digits, which are no commands.
    bool keypadNavigates = !numLock || shift;
    switch (sym) {
    case XK_Escape: return kVkEscape;
    case XK_Tab:
    case XK_ISO_Left_Tab: return kVkTab;
    case XK_space: return kVkSpace;
    case XK_Prior: return kVkPrior;
    case XK_Next: return kVkNext;
    case XK_Home: return kVkHome;
    case XK_Left: return kVkLeft;
    case XK_Up: return kVkUp;
    case XK_Right: return kVkRight;
    case XK_Down: return kVkDown;
    // The main keyboard's plus key is = on US layouts and + on others.
    case XK_equal:
    case XK_plus: return kVkOemPlus;
    case XK_minus: return kVkOemMinus;
    case XK_KP_Add: return kVkAdd;
    case XK_KP_Subtract: return kVkSubtract;
    // The main keyboard's * and / (wherever the layout puts them) act as the keypad's.
    case XK_KP_Multiply:
    case XK_asterisk: return kVkMultiply;
    case XK_KP_Divide:
    case XK_slash: return kVkDivide;
    case XK_r:
    case XK_R: return kVkKeyR;
    case XK_a:
    case XK_A: return kVkKeyA;
    case XK_h:
    case XK_H: return kVkKeyH;
    case XK_bracketleft: return kVkOem4;
    case XK_bracketright: return kVkOem6;
    case XK_j:
    case XK_J: return kVkKeyJ;
    case XK_n:
    case XK_N: return kVkKeyN;
    case XK_d:
    case XK_D: return kVkKeyD;
    case XK_s:
    case XK_S: return kVkKeyS;
    case XK_p:
    case XK_P: return kVkKeyP;
    case XK_F1: return kVkF1;
    case XK_F2: return kVkF2;
    case XK_F3: return kVkF3;
    case XK_F4: return kVkF4;
    case XK_F5: return kVkF5;
    case XK_F6: return kVkF6;
    case XK_F7: return kVkF7;
    case XK_KP_Prior: return keypadNavigates ? kVkPrior : 0;
    case XK_KP_Next: return keypadNavigates ? kVkNext : 0;
    case XK_KP_Home: return keypadNavigates ? kVkHome : 0;
    case XK_KP_Left: return keypadNavigates ? kVkLeft : 0;
    case XK_KP_Up: return keypadNavigates ? kVkUp : 0;
    case XK_KP_Right: return keypadNavigates ? kVkRight : 0;
    case XK_KP_Down: return keypadNavigates ? kVkDown : 0;
    default: return 0;
    }
}
