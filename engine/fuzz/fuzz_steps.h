#pragma once
// The fuzzing steps of the engine's libFuzzer targets (tables_step.cpp,
// ini_step.cpp, dbase_step.cpp), shared with the test that replays their corpora.
//
// Table files: the input is a packed set of files, each as one byte naming
// the file (0 description ta.nxb, 1 constant part ta.ndt, 2 log numbers
// ta.ndn, 3 log records ta.ndr, 4 index ta.nas, 5 shared lock file ta.nlk,
// 6 the transaction file net/NORVEX.TRT; the byte is taken modulo 7), a
// 16-bit little-endian length and that many bytes (fewer when the input
// ends). The files go into an empty database directory and the damage
// campaign's probe runs on it (engine/campaign/damage.h).
//
// INI: the input is the text of a NORVEX.INI; every section and key it lists
// is read back in every way the reader offers.
//
// dBASE: the input (its first 64 KiB) is a .dbf file in a scratch directory
// of its own; it is imported into fresh tables of a fixed description
// (text, long, double, date, one character), once through the log and once
// in load mode, and read by NXIMPORTTITLE with either character set. Every
// call must give a code; an import giving -1 (malformed file) must have
// added no record. The directory is removed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nx::fuzz {

using Bytes = std::vector<uint8_t>;

// The broken invariant, or an empty string.
std::string FuzzTablesProblem(std::span<const uint8_t> input);
std::string FuzzIniProblem(std::string_view input);
std::string FuzzDbaseProblem(std::span<const uint8_t> input);

// Packs the files of a database directory built by the campaign (for seeds).
Bytes PackDatabase(const std::string& dir);

}  // namespace nx::fuzz
