#pragma once
// The tables every fault campaign starts from, and small helpers to build the
// operations on them (engine/campaign/campaign.h says what each run checks).
//
// Tables "ta" and "tb": K char 8 unique key | V word key | D dword, 14 bytes;
// records 1..20 in the constant part, and in the log records 21..25 added,
// 2 and 4 modified and 3 deleted. Table "tc": records 1..20 in the constant
// part and an empty log (a load target). Table "tx": the same fields without
// keys, holding ExchangeRecords(), with its text export "src.txt" and its
// dBASE export "src.dbf" beside it (the sources and layout of the imports).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/campaign/campaign.h"

namespace nx::campaign {

inline constexpr int kElements = 3;
inline constexpr int kLength = 14;
inline constexpr uint16_t kWriteThrough = 0x0008;

Bytes Rec(const std::string& key, uint16_t v, uint32_t d);
// Record i as first written, and record i changed (another unique key).
Bytes Original(uint32_t i);
Bytes Changed(uint32_t i);

// The image of "ta" and "tb" as built.
TableImage StartImage();
// The image of "tc" as built.
TableImage LoadTargetImage();
// |t|'s records renumbered 1..N in their order (an update or a backup).
TableImage Renumbered(const TableImage& t);
// The records of "tx", in order: three new keys, and last one that repeats
// the key of record 5 of "ta" and "tc" (last, so that the numbers of the
// others do not hang on whether a denied record takes one).
std::vector<Bytes> ExchangeRecords();

std::string Path(const std::string& dir, const char* table);

// Builds every table and exchange file in |dir| (run in a child): 0 when all
// were made.
int BuildTables(const std::string& dir);

// Opens one table, runs body on its handle, closes it: the first failure.
int WithTable(const std::string& dir, const char* name, uint16_t flags,
              const std::function<int(int16_t)>& body);

// An operation on "ta" alone; |change| turns the start image into the image
// after. |idempotent|: the operation done twice is the operation done once (a
// key kind set again, indexes built again, a repair of a sound table), so a
// failure given after its change already stood misleads no caller; it need
// not leave the image before.
Operation OnTableA(std::string name, std::function<int(const std::string&)> run,
                   const std::function<void(TableImage&)>& change, bool durable,
                   bool idempotent = false);

}  // namespace nx::campaign
