#pragma once
// The workshop's demonstration database: the nine tables the workshop desk
// relies on (klient, rabota, detal, statist, nalog, namfirm, bank, factaddr,
// glob) with their fields and a handful of rows each, made through the
// engine's exports in a directory. Tests, benchmarks and nxsh --demo use it.
//
// Types follow the desk's declarations: string N is char N, "float" a double,
// "smallint" an int, "word" a word, "date" a date; "integer" is a long. Where
// the desk leaves a width open it is chosen here (Id_tel 15, namfirm.Nam 40,
// Captur 64, Memo 130, the bank and address fields as wide as their contents
// need). Keys: klient.Id, rabota.Rabota and detal.Detal are unique (a work or
// part name is looked up by equality and a second one with the same name is
// refused), statist.Nar and statist.Id are keys with duplicates.

#include <string>
#include <vector>

#include "sql/tests/table_fixture.h"

namespace nx::sql::testing {

// The tables with their rows, named by their base names.
std::vector<TableSpec> WorkshopTables();

// Creates every table in `directory` (which must exist) in the engine context
// of the calling thread; an empty text on success, otherwise what failed.
std::string MakeWorkshopDatabase(const std::string& directory);

}  // namespace nx::sql::testing
