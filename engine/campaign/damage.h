#pragma once
// The database of the damaged-files campaign and its fuzz target, and the
// probe that drives a (possibly damaged) copy of it through the engine.
//
// BuildDatabase makes table "ta" (K char 8 unique key, V word key, D dword)
// with records 1..20 in the constant part and its indexes, records 21..24
// added, 2 modified and 3 deleted in the log, a transaction file of a
// committed transaction, and both lock files left by a process that died
// holding record 9 (run it in a child that ends without NXSHUT).
//
// The probe opens the table as a network table, reads every record, searches
// and sorts by each key and scans a non-key field, lists a key's values,
// holds, modifies and adds records and deletes one in a transaction, holds the
// table, then verifies, updates, repairs the log and the constant part,
// builds the indexes and reads the table again. A finding is a call that gives
// neither success nor a completion code (-1 to -101), or with |strict| any
// failure at all.

#include <cstdint>
#include <string>
#include <vector>

namespace nx::campaign {

// Base path of the table in a database directory.
std::string DamageTable(const std::string& dir);

// Builds the database in |dir| in the calling thread (NXINIT, no NXSHUT: the
// caller's process ends at once): 0, or the number of the step that failed.
int BuildDatabase(const std::string& dir);

// Runs the probe on |dir| in the calling thread (NXINIT .. NXSHUT): one line
// per finding.
std::vector<std::string> ProbeDatabase(const std::string& dir, bool strict);

}  // namespace nx::campaign
