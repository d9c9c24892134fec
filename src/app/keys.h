// Key codes and mouse flags the handlers take: the Windows virtual-key numbers, which every
// backend maps its own events to.
#pragma once
#include <cstdint>

constexpr int32_t kVkTab = 0x09;
constexpr int32_t kVkEscape = 0x1B;
constexpr int32_t kVkSpace = 0x20;
constexpr int32_t kVkPrior = 0x21;  // Page Up
constexpr int32_t kVkNext = 0x22;   // Page Down
constexpr int32_t kVkHome = 0x24;
constexpr int32_t kVkLeft = 0x25;
constexpr int32_t kVkUp = 0x26;
constexpr int32_t kVkRight = 0x27;
constexpr int32_t kVkDown = 0x28;
constexpr int32_t kVkKeyA = 0x41;
constexpr int32_t kVkKeyD = 0x44;
constexpr int32_t kVkKeyH = 0x48;
constexpr int32_t kVkKeyJ = 0x4A;
constexpr int32_t kVkKeyN = 0x4E;
constexpr int32_t kVkKeyP = 0x50;
constexpr int32_t kVkKeyR = 0x52;
constexpr int32_t kVkKeyS = 0x53;
constexpr int32_t kVkMultiply = 0x6A;  // keypad *
constexpr int32_t kVkAdd = 0x6B;       // keypad plus
constexpr int32_t kVkSubtract = 0x6D;  // keypad minus
constexpr int32_t kVkDivide = 0x6F;    // keypad /
constexpr int32_t kVkF1 = 0x70;
constexpr int32_t kVkF2 = 0x71;
constexpr int32_t kVkF3 = 0x72;
constexpr int32_t kVkF4 = 0x73;
constexpr int32_t kVkF5 = 0x74;
constexpr int32_t kVkF6 = 0x75;
constexpr int32_t kVkF7 = 0x76;
constexpr int32_t kVkOemPlus = 0xBB;   // = / + of the main keyboard
constexpr int32_t kVkOemMinus = 0xBD;  // - of the main keyboard
constexpr int32_t kVkOem4 = 0xDB;      // [ of a US keyboard
constexpr int32_t kVkOem6 = 0xDD;      // ] of a US keyboard

// Flags of a pointer move.
constexpr int32_t kMkLButton = 0x0001;
constexpr int32_t kMkShift = 0x0004;

// One wheel notch.
constexpr int32_t kWheelDelta = 120;
