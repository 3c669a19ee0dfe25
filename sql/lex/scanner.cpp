/*
 * Cuts a code page 866 text into tokens on demand. Next() skips blanks and comments, records where
 * the token starts, then dispatches on the first byte to ScanString, ScanNumber, ScanName or the
 * operator pairs; each leaves the kind in token_ and the value in text_, integer_ or real_. All
 * reading goes through Peek(), which returns 0 past the end, while Advance() alone moves pos_ and
 * keeps line_ and line_start_ for columns. Once error_ is set, later calls return kEnd.
 */
#include "sql/lex/scanner.h"

#include <charconv>
#include <cmath>

#include "sql/lex/cp866.h"
#include "sql/lex/token.h"
#include "sql/lex/vocabulary.h"

namespace nx::sql {
namespace {

constexpr size_t kMaxStringChars = 127;

// Returns -1 for a non-hex byte, which callers use as their stop test.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Scanner::Scanner(std::string_view text, CompileOptions options)
    : text_in_(text), options_(options) {
  // A NUL byte ends the text.
  size_t nul = text_in_.find('\0');
  // After this cut, every end check only needs the view's size, since Peek() gives 0 beyond it.
  if (nul != std::string_view::npos) text_in_ = text_in_.substr(0, nul);
}

uint8_t Scanner::Peek(size_t ahead) const {
  size_t p = pos_ + ahead;
  return p < text_in_.size() ? static_cast<uint8_t>(text_in_[p]) : 0;
}

void Scanner::Advance() {
  if (pos_ >= text_in_.size()) return;
  if (text_in_[pos_] == '\n') {
    ++line_;
    line_start_ = pos_ + 1;
  }
  ++pos_;
}

int Scanner::Next() {
  // Cleared first so a token never carries the previous token's value.
  text_.clear();
  integer_ = 0;
  real_ = 0;
  if (error_ != ScanError::kNone) return token_ = tok::kEnd;  // scanning has ended
  for (;;) {
    // Recorded on every pass, after skipped blanks and comments; an unclosed comment returns
    // before the next pass, so its error keeps the comment's start line.
    token_position_ = static_cast<int>(pos_);
    token_line_ = line_;
    token_column_ = static_cast<int>(pos_ - line_start_) + 1;
    const uint8_t c = Peek();
    if (c == 0) return token_ = tok::kEnd;
    if (IsWhite866(c)) {
      Advance();
      continue;
    }
    if (c == '/' && Peek(1) == '*') {
      Advance();
      Advance();
      for (;;) {
        if (Peek() == 0) {
          error_ = ScanError::kEndInComment;
          return token_ = tok::kEnd;
        }
        if (Peek() == '*' && Peek(1) == '/') {
          Advance();
          Advance();
          break;
        }
        Advance();
      }
      continue;
    }
    // The line feed is left in place for the blank test, which counts the line.
    if (c == '/' && Peek(1) == '/') {
      while (Peek() != 0 && Peek() != '\n') Advance();
      continue;
    }
    if (c == '\'' || c == '"') {
      ScanString(c);
      return token_;
    }
    if (IsDigit(c)) {
      ScanNumber();
      return token_;
    }
    // A lone `:` or `@`, or one followed by a digit, falls through to the single-character case.
    if ((c == ':' || c == '@') && (IsLetter866(Peek(1)) || Peek(1) == '_')) {
      Advance();
      ScanName();
      return token_ = tok::kVariable;
    }
    if (IsLetter866(c) || c == '_') {
      ScanName();
      std::optional<int> keyword = FindKeyword(text_, options_.case_free());
      return token_ = keyword ? *keyword : tok::kName;
    }
    // Operators of one or two characters, and every other single character.
    const uint8_t d = Peek(1);
    // Two pairs each share a code: `<>` and `!=`, `>=` and `=>`; when no pair matches, the byte
    // itself is the token code.
    int two = 0;
    if (c == '<' && d == '=') two = tok::kLessEqual;
    if (c == '<' && d == '>') two = tok::kNotEqual;
    if (c == '!' && d == '=') two = tok::kNotEqual;
    if (c == '>' && d == '=') two = tok::kGreaterEqual;
    if (c == '=' && d == '>') two = tok::kGreaterEqual;
    if (c == '=' && d == '=') two = tok::kEqualEqual;
    if (c == '=' && d == '*') two = tok::kOuterLeft;
    if (c == '*' && d == '=') two = tok::kOuterRight;
    if (c == '*' && d == '*') two = tok::kOuterBoth;
    text_.push_back(static_cast<char>(c));
    Advance();
    if (two != 0) {
      text_.push_back(static_cast<char>(d));
      Advance();
      return token_ = two;
    }
    return token_ = c;
  }
}

void Scanner::ScanName() {
  while (IsNameChar866(Peek())) {
    // Characters past kMaxNameLength are consumed but not stored.
    if (text_.size() < kMaxNameLength) text_.push_back(static_cast<char>(Peek()));
    Advance();
  }
}

void Scanner::ScanString(uint8_t quote) {
  Advance();  // the opening quote
  size_t length = 0;
  // length counts every character, stored or not, so an overlong string is detected after its
  // closing quote.
  auto add = [&](uint8_t ch) {
    if (length < kMaxStringChars) text_.push_back(static_cast<char>(ch));
    ++length;
  };
  for (;;) {
    uint8_t c = Peek();
    if (c == 0 || c == '\n') {
      error_ = ScanError::kEndInString;
      token_ = tok::kEnd;
      return;
    }
    if (c == quote) {
      Advance();
      break;
    }
    Advance();
    if (c != '\\') {
      add(c);
      continue;
    }
    // A backslash at the very end of the text is the same error as a missing quote.
    c = Peek();
    if (c == 0) {
      error_ = ScanError::kEndInString;
      token_ = tok::kEnd;
      return;
    }
    Advance();
    switch (c) {
      case 'b':
        add(8);
        break;
      case 'f':
        add(12);
        break;
      case 'n':
        add(10);
        break;
      case 'r':
        add(13);
        break;
      case 't':
        add(9);
        break;
      case 'x': {
        int value = 0;
        // With no hex digit after x, the escape yields byte 0; \x4a gives 74, 'J'.
        for (int k = 0; k < 2 && HexValue(Peek()) >= 0; ++k) {
          value = value * 16 + HexValue(Peek());
          Advance();
        }
        add(static_cast<uint8_t>(value));
        break;
      }
      case '0': {
        int value = 0;
        for (int k = 0; k < 2 && Peek() >= '0' && Peek() <= '7'; ++k) {
          value = value * 8 + (Peek() - '0');
          Advance();
        }
        add(static_cast<uint8_t>(value));
        break;
      }
      default:
        add(c);
        break;
    }
  }
  if (length > kMaxStringChars) {
    error_ = ScanError::kStringTooLong;
    token_ = tok::kEnd;
    return;
  }
  token_ = tok::kString;
}

void Scanner::ScanNumber() {
  auto keep = [&](uint8_t ch) {
    if (text_.size() < kMaxNameLength) text_.push_back(static_cast<char>(ch));
  };
  // The hex form needs a hex digit after the x; otherwise `0` is read as decimal and the `x`
  // starts the next token.
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X') && HexValue(Peek(2)) >= 0) {
    keep(Peek());
    Advance();
    keep(Peek());
    Advance();
    double value = 0;
    while (HexValue(Peek()) >= 0) {
      value = value * 16 + HexValue(Peek());
      keep(Peek());
      Advance();
    }
    if (value <= 32767) {
      integer_ = static_cast<int>(value);
      token_ = tok::kInteger;
    } else {
      real_ = value;
      token_ = tok::kReal;
    }
    return;
  }
  // Digits, an optional fraction and an optional exponent; the value is
  // parsed from a normalised copy so that any length of digits is read.
  std::string digits, fraction, exponent;
  bool is_real = false;
  while (IsDigit(Peek())) {
    digits.push_back(static_cast<char>(Peek()));
    keep(Peek());
    Advance();
  }
  if (Peek() == '.') {
    is_real = true;
    keep('.');
    Advance();
    while (IsDigit(Peek())) {
      fraction.push_back(static_cast<char>(Peek()));
      keep(Peek());
      Advance();
    }
  }
  if (Peek() == 'e' || Peek() == 'E') {
    // An e, with optional sign, joins the number only if a digit follows; otherwise it is left for
    // the next token, as in `1ex`.
    size_t skip = 1;
    if (Peek(1) == '+' || Peek(1) == '-') skip = 2;
    if (IsDigit(Peek(skip))) {
      is_real = true;
      keep(Peek());
      Advance();
      if (skip == 2) {
        exponent.push_back(static_cast<char>(Peek()));
        keep(Peek());
        Advance();
      }
      while (IsDigit(Peek())) {
        exponent.push_back(static_cast<char>(Peek()));
        keep(Peek());
        Advance();
      }
    }
  }
  // Filling empty parts gives from_chars one fixed shape: `1.` becomes 1.0e0 and `007` becomes
  // 007.0e0.
  std::string normal = digits + "." + (fraction.empty() ? "0" : fraction) + "e" +
                       (exponent.empty() ? "0" : exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  (void)end;
  // std::from_chars leaves value untouched on this error, so it is set here.
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double becomes infinity, too small becomes zero.
    bool negative_exponent = !exponent.empty() && exponent[0] == '-';
    value = negative_exponent ? 0.0 : HUGE_VAL;
  }
  // Only a plain digit string can be kInteger; 32768 or above becomes kReal.
  if (!is_real && value <= 32767) {
    integer_ = static_cast<int>(value);
    token_ = tok::kInteger;
  } else {
    real_ = value;
    token_ = tok::kReal;
  }
}

}  // namespace nx::sql
