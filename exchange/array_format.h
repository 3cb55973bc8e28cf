// The layout of an array file's answer fields, shared by its writers (the
// handheld's export, the conduit) and its reader: how many bytes each
// question's field takes, and the bit order of a multiple-choice field.
#pragma once

#include <cstdint>
#include <string>

namespace exchange {

// Bytes of the answer field of a question of `type` (the template's type code).
// A MultipleChoice field holds one bit per code up to the question's largest
// alternative code: ((largest - 1) div 8) + 1 bytes, and 1 byte when no
// alternative code is above 0. Single choice and the yes/no types take a Word,
// Text a Byte, Real and Integer a Float, every other code a Long.
int32_t ArrayFieldSize(uint8_t type, int32_t largestAlternativeKod);

// The bytes of an answer's AlternativeSet that an array file carries at most:
// codes above 512 have no bit, so the bytes past these are always 0.
constexpr int32_t ArrayChoiceBytesMax = 64;

// A yes/no field's Word (or the handheld's byte) that holds no answer: 0xFFFF,
// and also 0 and 0xFF, which no button gives.
constexpr bool IsNoYesNoAnswer(uint32_t value) { return value == 0 || value == 0xFF || value == 0xFFFF; }

// A Float field is a single-precision number: its value is the shortest
// decimal that reads back as that float (61.1, never 61.099998474121094),
// and, where a double is needed, the double nearest that decimal.
std::string FloatDecimal(float value);
double FloatDecimalValue(float value);

}  // namespace exchange

// The byte with bit i moved to bit 7 - i: in a multiple-choice field the bit
// 0x80 of byte j stands for code 8j + 1, 0x01 for code 8j + 8.
uint8_t ReverseBits(uint8_t byte);
