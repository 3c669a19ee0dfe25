/*
 * Creates uniquely named temporary tables for query execution and builds their records from
 * values. Create derives a name from the local clock and describes the fields as engine elements.
 * It then asks the engine to create the table, moving to the next number while the name is taken,
 * and finally reads the record length. StoreValues relies on the element offsets and widths kept
 * from creation.
 */
#include "sql/query/temp_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "sql/query/field_codec.h"

namespace nx::sql {
namespace {

constexpr int32_t kNameNumbers = 1000000;
constexpr int kNameDraws = 1000;
constexpr int32_t kTableExists = -55;
// A name is taken when its table exists (-55), or is open here (-56) or by
// another user (-57): two results of one context drawn in one clock tick
// meet the first of them still open.
bool NameTaken(int32_t rc) { return rc == kTableExists || rc == -56 || rc == -57; }
constexpr uint8_t kNullAllowed = 0x80;
constexpr size_t kElementNameMax = 10;

// Hundredths of a second since local midnight, modulo 1,000,000.
int32_t ClockNumber() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  // For example, 10:00:00.50 gives 3,600,050 hundredths, so the number is 600,050 and the name
  // NL600050. The day's maximum of 8,639,999 still wraps within six digits.
  int64_t hundredths = (static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 +
                        local.tm_sec) * 100 + now.tv_nsec / 10000000;
  return static_cast<int32_t>(hundredths % kNameNumbers);
}

std::vector<TNxElement> ElementsOf(const std::vector<TempField>& fields) {
  std::vector<TNxElement> out(fields.size());
  std::set<std::string> used;
  for (size_t i = 0; i < fields.size(); ++i) {
    TNxElement& e = out[i];
    std::memset(&e, 0, sizeof e);
    const TempField& f = fields[i];
    e.Kind = 0;
    e.Type = static_cast<uint8_t>(ToCode(f.type));
    e.Flags = kNullAllowed;
    // Char and array fields take their width clamped to 1..65535; every other type takes its
    // natural width, whatever TempField says.
    e.Width = static_cast<uint16_t>(f.type == ValueType::kChar || f.type == ValueType::kArray
                                        ? std::clamp(f.width, 1, 65535)
                                        : NaturalWidth(f.type));
    // Names are cut to 10 characters and compared in upper case. An empty name, or one already
    // used, becomes F plus its 1-based position, so "Price" in second place after "PRICE" becomes
    // F2.
    std::string name = f.name.substr(0, kElementNameMax);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name.empty() || !used.insert(upper).second) {
      name = "F" + std::to_string(i + 1);
      used.insert(name);
    }
    // The element was zeroed, so name bytes beyond the copied ones stay zero.
    std::memcpy(e.Name, name.data(), name.size());
  }
  return out;
}

}  // namespace

std::unique_ptr<TempTable> TempTable::Create(SqlContext& cx, const std::vector<TempField>& fields) {
  std::unique_ptr<TempTable> t(new TempTable());
  char directory[160] = {};
  if (NXTMPPATH(directory) == nullptr) {
    cx.RecordEngineError(-87, SqlErr::kNxTableCreate);
    return nullptr;
  }
  int32_t number = ClockNumber();
  // Starting from a taken-name code makes the loop run at least once.
  int32_t rc = kTableExists;
  for (int draw = 0; draw < kNameDraws && NameTaken(rc); ++draw) {
    char base[16];
    std::snprintf(base, sizeof base, "NL%06d", static_cast<int>(number));
    t->base_name_ = base;
    t->path_ = std::string(directory) + base + ".nxb";
    t->elements_ = ElementsOf(fields);
    rc = NXTABLECREATE(t->path_.c_str(), t->elements_.data(),
                       static_cast<int16_t>(t->elements_.size()), "", "", "", 0, &t->handle_);
    // The next number wraps at 1,000,000. After 1000 taken names, the last engine code is the one
    // reported.
    number = (number + 1) % kNameNumbers;
  }
  if (rc < 0) {
    // Clearing the handle keeps the destructor from closing and dropping a table, under a taken
    // name, that this object never created.
    t->handle_ = -1;
    cx.RecordEngineError(rc, SqlErr::kNxTableCreate);
    return nullptr;
  }
  rc = NXTABLERECORDLEN(t->handle_, &t->record_length_);
  if (rc < 0) {
    cx.RecordEngineError(rc, SqlErr::kNxTableCreate);
    return nullptr;  // the destructor closes and drops it
  }
  return t;
}

TempTable::~TempTable() {
  // Only a created table is closed and then dropped by its path.
  if (handle_ < 0) return;
  NXTABLECLOSE(handle_);
  NXDROPTABLE(path_.c_str(), "", "");
}

bool TempTable::StoreValues(SqlContext& cx, const std::vector<Value>& values,
                            uint8_t* record) const {
  // Every record byte starts at zero, so fields without a value stay zero.
  std::memset(record, 0, static_cast<size_t>(std::max(record_length_, 0)));
  size_t n = std::min(values.size(), elements_.size());
  for (size_t i = 0; i < n; ++i) {
    const TNxElement& e = elements_[i];
    // A field that would reach past the record length is refused in the same way as a value that
    // does not convert, and the error names the element.
    if (static_cast<int32_t>(e.Offset) + e.Width > record_length_ ||
        !StoreConverted(values[i], static_cast<ValueType>(e.Type), e.Width, record + e.Offset,
                        false)) {
      cx.RecordError(SqlErr::kBadStoredValue, ErrorArg::Text(e.Name));
      return false;
    }
  }
  return true;
}

}  // namespace nx::sql
