#pragma once
// Hex text conversions and checksums. Everything the program exchanges with a
// controller is composed and stored as upper-case hex text and only becomes bytes
// in the transports. None of these functions fails: a character that is not a
// hex digit simply has the digit value -1 and takes part in the arithmetic.
#include <QString>
#include <cstdint>

// Digit value of one character in "0123456789ABCDEF" after ASCII upper-casing, or -1.
int HexDigitValue(QChar c);

// Upper-case hex, left-padded with '0' to at least `digits`; never cut.
// Negative values come out as 8 (32-bit) or 16 (64-bit) digit two's complement.
QString FormatHex(int32_t value, int digits);
QString FormatHex(int64_t value, int digits);

// Reads at most the first 16 characters, value = value*16 + digit with 64-bit wrap.
int64_t HexToInt64(QStringView text);

// First two characters as a byte; -1 when the second is not a hex digit.
int HexPairToByte(QStringView text);

// The byte that brings the sum of all bytes of `text` to 0 modulo 256, as two digits.
QString ChecksumByte(QStringView text);

// Ones'-complement Internet checksum over 16-bit words given as 4 hex digits each.
uint16_t InternetChecksum(QStringView text);

// A 32-bit address value, least significant byte first, as dotted decimal text.
QString IntToDottedIp(int32_t value);

// Decimal text of the hex pair at 1-based `position` (shorter or empty at the end).
QString HexPairToDecimal(QStringView text, int position);

// "C0A80105" -> "192.168.1.5"
QString HexIpToDotted(QStringView text);

// A controller's own address: 192 followed by the last three bytes of its MAC.
QString ControllerIpFromMac(QStringView mac);
