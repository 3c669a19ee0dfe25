#pragma once
// The workshop demonstration database: the nine tables of the workshop desk
// (klient, rabota, detal, statist, nalog, namfirm, bank, factaddr, glob) with
// every column the desk uses and a few hundred rows of a plausible Moscow
// car-service workshop: client vehicles with makes, models, registration
// numbers, VINs and registration certificates; a works catalogue and a parts
// catalogue with prices in roubles and parts in stock; closed orders in
// statist; the workshop's rates, name, bank details, address and passwords.
//
// The rows are generated from a fixed seed, so every run makes the same
// database. Column types and keys are those of the tests' small database
// (sql/tests/demo_db.h); money amounts are whole roubles or half roubles, so
// every sum of them is exact in a double.

#include <string>
#include <vector>

#include "sql/tests/table_fixture.h"

namespace nx::demo {

// The tables with their rows (values as texts, see table_fixture.h).
std::vector<nx::sql::testing::TableSpec> DemoWorkshopTables();

// Creates the tables in `directory` (which must exist and hold none of
// them) in the engine context of the calling thread; an empty text on
// success, otherwise what failed.
std::string MakeDemoWorkshop(const std::string& directory);

}  // namespace nx::demo
