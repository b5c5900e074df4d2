// btbase: the vocabulary every layer of the record engine shares.
//
// - Field-type codes 0..19 (one byte; lookups use code & 0x7F), their stored
//   and key widths and the conversion of a value between any two of them or
//   between a type and text (ConvertFieldValue).
// - Status codes: 0 success and the Recbase numbering (1..200) that the
//   application sees, the engine's own 3000.., 9000.. and core 10000.. codes,
//   one English text per code (StatusText), and the recoding of core numbers
//   into the Recbase numbering (RecodeCoreError).
// - EbtEngineError, the exception of the engine's definition calls.
// - The built-in alternate collating sequence "vt_w1250" and the test that
//   tells an engine data file from a Recbase one (DetectDataFileKind).
//
// Stored forms (little-endian in records):
//   0 ShortInt s8 | 1 Byte u8 | 2 Boolean u8 (0 false, else true; written 0/1)
//   3,6 Longint s32 | 4 SmallInt s16 | 5 Word u16 | 7 LongWord u32 | 8 Int64 s64
//   9 DateTime f64 days since 1899-12-30 | 10 LString len byte + chars
//   11 Single f32 | 12 "Single" f64 | 13 Real48 6-byte real | 14 Double f64
//   15 Extended 80-bit | 16 ByteArray raw | 17 Date s32 day number | 18 Time s32
//   19 WString u16 len + chars
// Nothing here keeps state beyond constant tables; conversions never throw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/streams.h"

namespace kv {

// ---- Field types ------------------------------------------------------------

inline constexpr std::uint8_t kFtShortInt = 0;
inline constexpr std::uint8_t kFtByte = 1;
inline constexpr std::uint8_t kFtBoolean = 2;
inline constexpr std::uint8_t kFtLongint3 = 3;  // legacy Longint code
inline constexpr std::uint8_t kFtSmallInt = 4;
inline constexpr std::uint8_t kFtWord = 5;
inline constexpr std::uint8_t kFtLongint = 6;   // the code table definitions use
inline constexpr std::uint8_t kFtLongWord = 7;
inline constexpr std::uint8_t kFtInt64 = 8;
inline constexpr std::uint8_t kFtDateTime = 9;
inline constexpr std::uint8_t kFtLString = 10;
inline constexpr std::uint8_t kFtSingle = 11;
inline constexpr std::uint8_t kFtSingle8 = 12;  // named "Single", stored as a double
inline constexpr std::uint8_t kFtReal48 = 13;
inline constexpr std::uint8_t kFtDouble = 14;
inline constexpr std::uint8_t kFtExtended = 15;
inline constexpr std::uint8_t kFtByteArray = 16;
inline constexpr std::uint8_t kFtDate = 17;
inline constexpr std::uint8_t kFtTime = 18;
inline constexpr std::uint8_t kFtWString = 19;

// Most characters a WString field can hold whatever its declared size.
inline constexpr int kMaxWStringChars = 16362;

// Stored bytes of a type; 0 for the variable types 10, 16, 19 and unknown codes.
int FieldTypeSize(std::uint8_t code);
// "ShortInt", "Byte", ... ; "Unknown" outside 0..19.
std::string FieldTypeName(std::uint8_t code);
// Raw bytes a field occupies: the declared size for 10, 16, 19, else FieldTypeSize.
int DataSize(std::uint8_t code, int declared);
// Encoded key-segment length: declared size for 10, 16, 19, 9 for DateTime,
// 10 for every float type, the stored width for integers, -1 for unknown codes.
int KeySegmentSize(std::uint8_t code, int declared);

// A set of type codes (indexed by code & 0x7F).
struct TFieldTypeSet {
  std::array<bool, 128> member{};
  constexpr bool Contains(std::uint8_t code) const { return member[code & 0x7F]; }
};

struct TFieldTypeSets {
  TFieldTypeSet integer, floating, numeric;
};
// Builds the integer {0-8,17,18}, float {9,11-15} and numeric sets.
constexpr TFieldTypeSets InitTypeClassSets() {
  TFieldTypeSets s{};
  for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 17, 18}) s.integer.member[c] = s.numeric.member[c] = true;
  for (int c : {9, 11, 12, 13, 14, 15}) s.floating.member[c] = s.numeric.member[c] = true;
  return s;
}
inline constexpr TFieldTypeSets kTypeClassSets = InitTypeClassSets();
inline constexpr const TFieldTypeSet& IntegerTypes = kTypeClassSets.integer;
inline constexpr const TFieldTypeSet& FloatTypes = kTypeClassSets.floating;
inline constexpr const TFieldTypeSet& NumericTypes = kTypeClassSets.numeric;

constexpr bool IsIntegerType(std::uint8_t code) { return IntegerTypes.Contains(code); }
constexpr bool IsFloatType(std::uint8_t code) { return FloatTypes.Contains(code); }
constexpr bool IsNumericType(std::uint8_t code) { return NumericTypes.Contains(code); }
constexpr bool IsTextType(std::uint8_t code) {
  return (code & 0x7F) == kFtLString || (code & 0x7F) == kFtWString;
}

// ---- Value conversion -------------------------------------------------------

// The widest float the engine handles; Extended fields are coded to and from
// it byte by byte, never through its in-memory layout.
using Extended = long double;
// Days since 1899-12-30, the fraction being the time of day; 0.0 = empty.
using TbtDateTime = double;

// Converts one value between field types. `source` holds `sourceSize` bytes
// (0 = the type's width; for LString 256, for WString the largest field),
// `dest` has room for `destSize` bytes (numeric destinations always need their
// type's width). `written` receives the number of bytes produced. Text
// destinations are zero-padded up to destSize. Never throws: unreadable text
// gives 0, -1 (Date, Time) or 0.0 (DateTime); text is cut to fit.
void ConvertFieldValue(std::uint8_t sourceType, std::uint8_t destType, const void* source, int& written,
                       int destSize, int sourceSize, void* dest);
// Destination LString of 256 bytes, returned as its characters.
void ConvertToText(std::uint8_t sourceType, const void* source, std::string& text, int sourceSize = 0);
std::int64_t ConvertToInt64(std::uint8_t sourceType, const void* source, int sourceSize = 0);
Extended ConvertToExtended(std::uint8_t sourceType, const void* source, int sourceSize = 0);

// n (1..8) little-endian bytes, the byte order of every stored number.
std::uint64_t LoadLittleEndian(const void* p, int n);
void StoreLittleEndian(void* p, std::uint64_t v, int n);

// Numeric to numeric (both types numeric); `dest` receives FieldTypeSize(destType) bytes.
void ConvertNumeric(std::uint8_t sourceType, std::uint8_t destType, const void* source, void* dest);
// Signed or unsigned by code, Boolean as 0/1, non-integer codes as 0.
std::int64_t ReadIntegerValue(std::uint8_t type, const void* source);
// Keeps the low 1, 2, 4 or 8 bytes (two's-complement wrap); Boolean 0/1.
void WriteIntegerValue(std::uint8_t type, std::int64_t value, void* dest);
// Float types (and DateTime) read as Extended; other codes read as 0.
Extended ReadFloatValue(std::uint8_t type, const void* source);
// Single, Real48, 8-byte floats and Extended; out-of-range magnitudes
// saturate to the type's largest finite value (Real48 has no infinity).
void WriteFloatValue(std::uint8_t type, Extended value, void* dest);
// Nearest integer, ties to even, clamped to [lo, hi]; NaN gives 0.
std::int64_t RoundToInteger(Extended value, std::int64_t lo, std::int64_t hi);

// The 6-byte real: byte 0 exponent (bias 129, 0 = zero), bytes 1..5 a 39-bit
// fraction with the sign in the top bit of byte 5.
void ExtendedToReal48(Extended value, std::uint8_t out[6]);
Extended Real48ToExtended(const std::uint8_t in[6]);
// The 80-bit extended: bytes 0..7 the 64-bit significand with explicit integer
// bit, bytes 8..9 the 15-bit exponent (bias 16383) and the sign.
void ExtendedToBytes(Extended value, std::uint8_t out[10]);
Extended BytesToExtended(const std::uint8_t in[10]);

// Text routines of the conversion (CP1250 text).
// Trimmed decimal number, "." or "," as separator; 0 when unreadable.
Extended TextToExtended(std::string_view text);
// Same reading, telling whether it succeeded.
bool TryTextToExtended(std::string_view text, Extended& value);
// Rounded to 5 decimals, trailing zeros and a trailing "." removed: 1.5, 2.
std::string FloatToFieldText(Extended value);
// Date and optional time text -> date-time; 0.0 when the date is not valid.
// A plain number is the value itself only when it is a date-time of
// 1600..3999; any other number is read as a date text (yyyymmdd).
TbtDateTime TextToDateTime(std::string_view text);
// Whole number below 511340 = day number; larger whole number = yyyymmdd;
// else the date part of TextToDateTime; -1 when unreadable.
std::int32_t TextToDayNumber(std::string_view text);
// "h:m:s" (any of , - . / \ _ as separator) or hhmmss; -1 when unreadable.
std::int32_t TextToSeconds(std::string_view text);
// Length word + at most min(destSize - 2, 16362) characters, rest zeroed;
// returns the bytes that carry the value (2 + length), 0 when destSize < 2.
int StoreWString(void* dest, int destSize, std::string_view text);
// The characters of a stored WString; a stored length beyond the field (a
// damaged record) is clamped to what the field can hold.
std::string LoadWString(const void* source, int sourceSize);
// LoadWString cut to 255 characters.
std::string WStringToShortString(const void* source, int sourceSize);

// ---- Status codes -----------------------------------------------------------

// Recbase numbering, what the table interface hands to the application.
inline constexpr std::int32_t kBtOk = 0;
inline constexpr std::int32_t kBtInvalidOperation = 1;
inline constexpr std::int32_t kBtIoError = 2;
inline constexpr std::int32_t kBtFileNotOpen = 3;
inline constexpr std::int32_t kBtKeyNotFound = 4;
inline constexpr std::int32_t kBtDuplicateKey = 5;
inline constexpr std::int32_t kBtInvalidKeyNumber = 6;
inline constexpr std::int32_t kBtEndOfFile = 9;
inline constexpr std::int32_t kBtInvalidFileName = 11;
inline constexpr std::int32_t kBtFileNotFound = 12;
inline constexpr std::int32_t kBtDiskFull = 18;
inline constexpr std::int32_t kBtUnrecoverable = 19;
inline constexpr std::int32_t kBtCannotCreate = 25;
inline constexpr std::int32_t kBtNotRecbaseFile = 30;
inline constexpr std::int32_t kBtInvalidRecordAddress = 43;
inline constexpr std::int32_t kBtAccessDenied = 46;
inline constexpr std::int32_t kBtRecordLocked = 84;
inline constexpr std::int32_t kBtFileLockedOrReadOnly = 85;
inline constexpr std::int32_t kBtOutOfMemory = 101;

// Run-time I/O result n is reported as kBtIoResultBase + n (up to 9899).
inline constexpr std::int32_t kBtIoResultBase = 9500;
// Engine file-system errors.
inline constexpr std::int32_t kBtInvalidPath = 9900;
inline constexpr std::int32_t kBtTooManyOpenFiles = 9901;
inline constexpr std::int32_t kBtDirectoryFull = 9902;
inline constexpr std::int32_t kBtFileNotFoundGeneral = 9903;
inline constexpr std::int32_t kBtInvalidFileDescriptor = 9904;
inline constexpr std::int32_t kBtReadTooLarge = 9905;
inline constexpr std::int32_t kBtWriteTooLarge = 9906;
inline constexpr std::int32_t kBtFileSizeError = 9907;
inline constexpr std::int32_t kBtInvalidAccessMode = 9908;

// B-tree core errors.
inline constexpr std::int32_t kBtCoreTooFewPageBuffers = 10000;
inline constexpr std::int32_t kBtCoreSaveModeAddRec = 10001;
inline constexpr std::int32_t kBtCoreSaveModeDeleteRec = 10002;
inline constexpr std::int32_t kBtCoreSaveModeAddKey = 10003;
inline constexpr std::int32_t kBtCoreSaveModeDeleteKey = 10004;
inline constexpr std::int32_t kBtCoreSaveModeDeleteAllKeys = 10005;
inline constexpr std::int32_t kBtCoreIndexCorrupt = 10010;
inline constexpr std::int32_t kBtCoreRecordLengthRange = 10020;
inline constexpr std::int32_t kBtCoreNoMemory = 10030;
inline constexpr std::int32_t kBtCoreVarRecNoMemory = 10040;
inline constexpr std::int32_t kBtCoreInvalidIndexCount = 10050;
inline constexpr std::int32_t kBtCoreKeyTooLongCreate = 10055;
inline constexpr std::int32_t kBtCoreTooManyIndexes = 10060;
inline constexpr std::int32_t kBtCoreReadOnly = 10065;
inline constexpr std::int32_t kBtCoreReadError = 10070;
inline constexpr std::int32_t kBtCoreWriteError = 10075;
inline constexpr std::int32_t kBtCoreNotOpen = 10080;
inline constexpr std::int32_t kBtCoreNoMemoryCreate = 10090;
inline constexpr std::int32_t kBtCoreNoMemoryOpen = 10100;
inline constexpr std::int32_t kBtCoreDriveNotReady = 10110;
inline constexpr std::int32_t kBtCoreIndexHeaderCorrupt = 10120;
inline constexpr std::int32_t kBtCoreMaxKeyLenMismatch = 10121;
inline constexpr std::int32_t kBtCorePageSizeTooLarge = 10122;
inline constexpr std::int32_t kBtCoreKeyTooLong = 10125;
inline constexpr std::int32_t kBtCoreWriteRecordZero = 10130;
inline constexpr std::int32_t kBtCoreDeleteRecordRange = 10135;
inline constexpr std::int32_t kBtCoreUnexpectedOsError = 10140;
inline constexpr std::int32_t kBtCoreFlushOutOfHandles = 10150;
inline constexpr std::int32_t kBtCoreNotClosedCorrectly = 10160;
inline constexpr std::int32_t kBtCoreInvalidKeyNumber = 10164;
inline constexpr std::int32_t kBtCoreFreeListCorrupt = 10170;
inline constexpr std::int32_t kBtCoreRepairFailed = 10180;
inline constexpr std::int32_t kBtCoreKeyNotFound = 10200;
inline constexpr std::int32_t kBtCoreRecordLocked = 10205;
inline constexpr std::int32_t kBtCoreSearchNoKey = 10210;
inline constexpr std::int32_t kBtCoreDataFileDefective = 10215;
inline constexpr std::int32_t kBtCoreDeleteKeyNotFound = 10220;
inline constexpr std::int32_t kBtCoreDuplicateKey = 10230;
inline constexpr std::int32_t kBtCoreNoNextDiffKey = 10240;
inline constexpr std::int32_t kBtCoreNoPrevDiffKey = 10245;
inline constexpr std::int32_t kBtCoreNoNextKey = 10250;
inline constexpr std::int32_t kBtCoreNextNotAllowed = 10255;
inline constexpr std::int32_t kBtCoreNoPrevKey = 10260;
inline constexpr std::int32_t kBtCorePrevNotAllowed = 10265;
inline constexpr std::int32_t kBtCoreKeyAndRefNotFound = 10270;
inline constexpr std::int32_t kBtCoreNoNextPrevRecNr = 10275;
inline constexpr std::int32_t kBtCoreApprIndexEmpty = 10280;
inline constexpr std::int32_t kBtCoreApprRelPosIndexEmpty = 10285;
inline constexpr std::int32_t kBtCoreTooManyUsers = 10306;
inline constexpr std::int32_t kBtCoreNetInitError = 10310;
inline constexpr std::int32_t kBtCoreNetExitError = 10315;
inline constexpr std::int32_t kBtCoreCloseReadUnlockFailed = 10322;
inline constexpr std::int32_t kBtCoreCloseRecUnlockFailed = 10323;
inline constexpr std::int32_t kBtCoreLockFailed = 10330;
inline constexpr std::int32_t kBtCoreReadLockFailed = 10332;
inline constexpr std::int32_t kBtCoreRecLockFailed = 10335;
inline constexpr std::int32_t kBtCoreLockListNoMemory = 10337;
inline constexpr std::int32_t kBtCoreUnlockFailed = 10340;
inline constexpr std::int32_t kBtCoreReadUnlockFailed = 10341;
inline constexpr std::int32_t kBtCoreOpenUnlockFailed = 10342;
inline constexpr std::int32_t kBtCoreRecUnlockFailed = 10345;
inline constexpr std::int32_t kBtCoreLockPreventsOpen = 10355;
inline constexpr std::int32_t kBtCoreNoMemoryOpen2 = 10356;
inline constexpr std::int32_t kBtCoreDialogRepairFailed = 10360;
inline constexpr std::int32_t kBtCoreFindRecRefOsError = 10390;
inline constexpr std::int32_t kBtCoreLockReadOnlyFile = 10396;
inline constexpr std::int32_t kBtCoreLockPrevents = 10397;
inline constexpr std::int32_t kBtCoreMustBeLocked = 10398;
inline constexpr std::int32_t kBtCoreLockedOrReadOnly = 10399;
inline constexpr std::int32_t kBtCoreDataFileNotFound = 10410;
inline constexpr std::int32_t kBtCoreReorgNoMemory = 10411;
inline constexpr std::int32_t kBtCoreSectionTooLong = 10412;
inline constexpr std::int32_t kBtCoreTooManySections = 10415;
inline constexpr std::int32_t kBtCoreApprKeyRange = 10420;
inline constexpr std::int32_t kBtCoreApprPosRange = 10425;
inline constexpr std::int32_t kBtCorePositionInvalid = 10426;
inline constexpr std::int32_t kBtCoreNoRepairReadOnly = 10430;
inline constexpr std::int32_t kBtCorePageTooLarge = 10435;
inline constexpr std::int32_t kBtCoreNoDialogReadOnly = 10440;
inline constexpr std::int32_t kBtCoreDescriptorCorrupt = 10445;
inline constexpr std::int32_t kBtCoreInitTwice = 10450;
inline constexpr std::int32_t kBtCoreNotInitialised = 10455;
inline constexpr std::int32_t kBtCoreReorgAborted = 10460;
inline constexpr std::int32_t kBtCoreDatAndSavExist = 10465;
inline constexpr std::int32_t kBtCoreReindexAborted = 10470;
inline constexpr std::int32_t kBtCoreRestructAborted = 10475;
inline constexpr std::int32_t kBtCoreOsLockingBroken = 10480;

// English text of a status code; "" for 0, "Unknown error code: <n>" for a
// code without a text of its own.
std::string StatusText(std::int32_t code);
// Core number -> Recbase number; codes without a mapping come back unchanged.
std::int32_t RecodeCoreError(std::int32_t code);

// Raised by the engine's definition calls and by the table interface for a
// core error that has no Recbase number. `Code()` is 0 unless the raiser sets it.
class EbtEngineError : public std::runtime_error {
 public:
  explicit EbtEngineError(const std::string& message, std::int32_t code = 0)
      : std::runtime_error(message), code_(code) {}
  std::int32_t Code() const noexcept { return code_; }
  void SetCode(std::int32_t code) noexcept { code_ = code; }

 private:
  std::int32_t code_;
};

// ---- Alternate collating sequence ------------------------------------------

// Byte 0 = 0xAC, bytes 1..8 the name (no length byte), 9..264 one weight per
// CP1250 code.
inline constexpr std::size_t kAcsSize = 265;
inline constexpr std::uint8_t kAcsMarker = 0xAC;
using TAcsBlock = std::array<std::uint8_t, kAcsSize>;

// The built-in Czech sequence "vt_w1250".
void GetDefaultAcs(TAcsBlock& block);
const TAcsBlock& DefaultAcs();
// Writes the 265 bytes to a file of their own (replacing it atomically); true
// only when all of them reached the disk.
bool SaveAcsFile(const std::string& fileName, const TAcsBlock& block);
bool SaveDefaultAcsFile(const std::string& fileName);

// ---- Data file kind ---------------------------------------------------------

// 1: the file starts FF FF (this engine); 2: it starts "FC" (a Recbase file);
// 0: missing, unreadable, shorter than 2 bytes or anything else.
int DetectDataFileKind(const std::string& fileName);

// ---- Root classes -----------------------------------------------------------

// Storage of one record field; filled in by the table structure.
class TbtRecFieldRoot {
 public:
  virtual ~TbtRecFieldRoot() = default;
  virtual std::string DefaultText() const = 0;

  std::array<std::uint8_t, 256> defaultValue{};
  std::int32_t offset = 0;
  std::int32_t size = 0;
  std::uint8_t type = 0;
  std::string name;     // at most 255 characters
  std::string comment;  // at most 255 characters
};

// A record structure; filled in by the table structure.
class TbtRecordRoot {
 public:
  virtual ~TbtRecordRoot() = default;
  virtual TbtRecFieldRoot* GetField(int position) const = 0;
  virtual void LoadFromStream(TStream& in) = 0;
  virtual void SaveToStream(TStream& out) const = 0;
  virtual int FieldCount() const = 0;
  virtual int IndexCount() const = 0;
  virtual bool IsDefined() const = 0;
};

// Root of the engine objects.
class TbtEngineRoot {
 public:
  virtual ~TbtEngineRoot() = default;
  virtual bool IsEncrypted() const { return cryptMode_ >= 2; }
  virtual void SetEncrypted(bool on) { cryptMode_ = on ? 2 : 0; }
  virtual void SetPassword(const std::string& password) { password_ = password.substr(0, 255); }
  virtual int LoadDescriptor(const std::string& fileName) = 0;

  std::int32_t CryptMode() const { return cryptMode_; }
  const std::string& Password() const { return password_; }

 protected:
  std::int32_t value1_ = 0;
  std::int32_t value2_ = 0;
  std::int32_t cryptMode_ = 0;  // 0 none, 2 enciphered
  std::string password_;
};

}  // namespace kv
