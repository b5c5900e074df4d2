// DateFunc texts: the Czech picture engine, picture parsing with alignment,
// the strict round-trip parses and the fixed-format recognisers.
//
// Invariant: every text returned is at most kMaxTextLength bytes.

#include "foundation/DateFunc.h"

namespace kv::DateFunc {

namespace {

using namespace kv::literals;
namespace dp = simplestrfunc::datepicture;

// Months run January to December and weekdays start with Sunday; the picture engine indexes these
// tables in that order.
const dp::NameTables kCzechNames = {
    {"Leden"_cp, "Únor"_cp, "Březen"_cp, "Duben"_cp, "Květen"_cp, "Červen"_cp, "Červenec"_cp, "Srpen"_cp,
     "Září"_cp, "Říjen"_cp, "Listopad"_cp, "Prosinec"_cp},
    {"Neděle"_cp, "Pondělí"_cp, "Úterý"_cp, "Středa"_cp, "Čtvrtek"_cp, "Pátek"_cp, "Sobota"_cp},
};

// Applied to every text returned here, so none exceeds kMaxTextLength bytes.
std::string Cut(std::string s) {
  if (s.size() > kMaxTextLength) s.resize(kMaxTextLength);
  return s;
}

// Only ASCII letters change; it is used for the AM/PM marker.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string DMYToDateString(std::string_view picture, std::int32_t day, std::int32_t month, std::int32_t year) {
  return Cut(dp::FormatDMY(kCzechNames, picture, day, month, year));
}

std::string SerialDateToString(std::string_view picture, std::int32_t n, char fill) {
  return Cut(dp::FormatDayNumber(kCzechNames, picture, n, fill));
}

std::string SerialTimeToString(std::string_view picture, std::int32_t seconds) {
  return Cut(dp::FormatTime(picture, seconds));
}

std::string TodayString(std::string_view picture) { return SerialDateToString(picture, TodaySerial(), ' '); }

std::string NowTimeString(std::string_view picture) { return SerialTimeToString(picture, NowSerialTime()); }

// Digits and blanks collect as the pending number. A separator is looked up in what is left of the
// picture, and its position is the width of the field before it. "1.2.2024" under "dd.mm.yyyy"
// gives "01." (the dot at 2), then "02." (rest "mm.yyyy"), then "2024" (rest "yyyy", width 4), so
// "01.02.2024".
std::string AlignTextToPicture(std::string_view picture, std::string_view text) {
  std::string out;
  std::string pending;
  std::string_view rest = picture;
  auto flush = [&out, &pending](std::size_t width) {
    std::string_view num = dp::TrimBlanks(pending);
    // A number longer than its field is kept whole, not cut.
    if (num.size() < width) out.append(width - num.size(), '0');
    out.append(num);
    pending.clear();
  };
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ' ') {
      pending += c;
      continue;
    }
    const std::size_t pos = rest.find(c);
    // Only the rest of the picture is searched, so separators must come in the picture's order.
    if (pos == std::string_view::npos) return std::string(text);
    flush(pos);
    out += c;
    rest.remove_prefix(pos + 1);
  }
  // A text that ends before the picture's next separator is not laid out like
  // it: padding its last number over the fields left would read "7:30" under
  // "hh:mm:ss" as 07:00:30.
  for (char c : rest)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::string(text);
  // The last number takes the width of whatever letters remain.
  flush(rest.size());
  return out;
}

bool DateStringToDMY(std::string_view picture, std::string_view text, std::int32_t& day, std::int32_t& month,
                     std::int32_t& year) {
  return dp::ParseDMY(kCzechNames, picture, AlignTextToPicture(picture, text), day, month, year);
}

std::int32_t DateStringToSerial(std::string_view picture, std::string_view text) {
  std::int32_t d, m, y;
  if (!DateStringToDMY(picture, text, d, m, y)) return -1;
  return DMYToSerialDate(d, m, y);
}

bool TimeStringToHMS(std::string_view picture, std::string_view text, std::int32_t& hour, std::int32_t& minute,
                     std::int32_t& second) {
  // Set first, so that the early returns leave all three at -1.
  hour = minute = second = -1;
  // Alignment would turn a blank text into zeros, i.e. midnight.
  if (dp::TrimBlanks(text).empty()) return false;
  const std::string t = AlignTextToPicture(picture, text);
  // NumberField reads by picture position, so the aligned text must be exactly as long as the
  // picture.
  if (t.size() != picture.size()) return false;
  hour = dp::NumberField(picture, t, 'h', 0);
  minute = dp::NumberField(picture, t, 'm', 0);
  second = dp::NumberField(picture, t, 's', 0);
  if (hour < 0 || minute < 0 || second < 0) return false;
  // With a 't' field, 'P' adds 12 to hours 1..11, and 'A' or a blank turns 12 into 0: "12:30 P"
  // stays 12, "12:30 A" becomes 0. Any hour above 12 fails.
  const std::size_t tp = picture.find('t');
  if (tp != std::string_view::npos) {
    const char marker = UpperAscii(t[tp]);
    if (marker == 'P') {
      if (hour > 12) return false;
      if (hour < 12) hour += 12;
    } else if (marker == 'A' || marker == ' ') {
      if (hour > 12) return false;
      if (hour == 12) hour = 0;
    } else {
      return false;
    }
  }
  const std::size_t ep = picture.find('e');
  // An 'e' field must hold 'M', 'm' or a blank.
  if (ep != std::string_view::npos && t[ep] != 'M' && t[ep] != 'm' && t[ep] != ' ') return false;
  return ValidTime(hour, minute, second);
}

std::int32_t TimeStringToSerialTime(std::string_view picture, std::string_view text) {
  std::int32_t h, m, s;
  if (!TimeStringToHMS(picture, text, h, m, s)) return -1;
  // ValidTime has already bounded the three to 0..60, so the byte casts keep the values.
  return HMSToSerialTime(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(s));
}

std::int32_t DateStringToSerialChecked(std::string_view picture, std::string_view text) {
  const std::int32_t n = DateStringToSerial(picture, text);
  // Rejects the -1 of a failed parse and day 0 too.
  if (n < 1) return -1;
  // The text must be exactly what formatting gives. "1.2.2024" parses under "dd.mm.yyyy" but
  // formats as "01.02.2024", so it is rejected here, and DateTextToSerial falls through to the
  // free-form parser.
  return SerialDateToString(picture, n, ' ') == text ? n : -1;
}

std::int32_t TimeStringToSerialTimeChecked(std::string_view picture, std::string_view text) {
  const std::int32_t secs = TimeStringToSerialTime(picture, text);
  if (secs < 0) return -1;
  return SerialTimeToString(picture, secs) == text ? secs : -1;
}

std::int32_t DateTextToSerial(std::string_view text) {
  // The first picture that accepts the text wins.
  for (std::string_view picture : {"yyyy-mm-dd", "dd.mm.yyyy", "yyyymmdd"}) {
    const std::int32_t n = DateStringToSerialChecked(picture, text);
    if (n > 0) return n;
  }
  return ParseDateString(text);
}

std::int32_t TimeTextToSerialTime(std::string_view text) {
  std::string t(text);
  // The separators are all made ':' so that one picture serves each. "12.30" becomes "12:30",
  // length 5, and is read as "hh:mm".
  for (char& c : t)
    if (c == '.' || c == '-' || c == '/' || c == '\\' || c == ',' || c == '_') c = ':';
  std::string_view picture;
  switch (t.size()) {
    case 8: picture = "hh:mm:ss"; break;
    case 5: picture = "hh:mm"; break;
    case 6: picture = "hhmmss"; break;
    default: break;
  }
  if (!picture.empty()) {
    const std::int32_t secs = TimeStringToSerialTimeChecked(picture, t);
    if (secs >= 0) return secs;
  }
  // The free-form parser also gets the text with its separators normalised.
  return ParseTimeString(t);
}

TDateTime DateTimeTextToDateTime(std::string_view text) {
  const std::string_view t = dp::TrimBlanks(text);
  // The first blank splits date from time; with no blank, substr takes the whole text as the date.
  const std::size_t blank = t.find(' ');
  const std::int32_t n = DateTextToSerial(t.substr(0, blank));
  if (n <= 0) return 0.0;
  std::int32_t secs = 0;
  if (blank != std::string_view::npos) {
    secs = TimeTextToSerialTime(dp::TrimBlanks(t.substr(blank + 1)));  // "date  time" too
    // An unreadable time is taken as midnight, and the date is kept.
    if (secs < 0) secs = 0;
  }
  return SerialDateTimeToDateTime(n, secs);
}

TDateTime StringToDateTime(std::string_view text) { return DateTimeTextToDateTime(text); }

std::string DateTimeToDateStringFill(std::string_view picture, char fill, TDateTime dt) {
  // dt > 0.0 is false for zero, negatives and NaN, which all give -1 and so show the fill.
  const std::int32_t n = dt > 0.0 ? DateTimeToSerialDate(dt) : -1;  // NaN compares false
  return SerialDateToString(picture, n, fill);
}

std::string DateTimeToDateString(std::string_view picture, TDateTime dt) {
  return DateTimeToDateStringFill(picture, ' ', dt);
}

std::string DateTimeToTimeString(std::string_view picture, TDateTime dt) {
  return SerialTimeToString(picture, DateTimeToSerialTime(dt));
}

std::string TimeToTimeString(std::string_view picture, TDateTime dt) { return DateTimeToTimeString(picture, dt); }

std::string DateTimeToPictureString(std::string_view datePicture, std::string_view timePicture, TDateTime dt) {
  std::string out;
  if (!datePicture.empty()) {
    // With no date, only the d, m and y letters turn to '0', so "dd.mm.yyyy" shows "00.00.0000".
    if (dt == 0.0 || DateTimeToSerialDate(dt) <= 0) {
      out = datePicture;
      for (char& c : out)
        if (c == 'd' || c == 'm' || c == 'y') c = '0';
    } else {
      out = DateTimeToDateString(datePicture, dt);
    }
  }
  if (!timePicture.empty()) {
    if (!out.empty()) out += ' ';
    out += DateTimeToTimeString(timePicture, dt);
  }
  // Trimming removes blanks from a filled date or an empty part; the result is then cut to length.
  return Cut(std::string(dp::TrimBlanks(out)));
}

std::string DateTimeToIsoString(TDateTime dt) { return DateTimeToPictureString("yyyy-mm-dd", "hh:mm:ss", dt); }

std::int32_t MonthNameToNumber(std::string_view name, std::int32_t n) {
  return dp::MonthNameToNumber(kCzechNames, name, n);
}

}  // namespace kv::DateFunc
