/*
 * Describes the nine demonstration tables as specs built from short field and row notations.
 * MakeWorkshopDatabase creates them in list order, renaming each spec into the target directory
 * and passing it to BuildTable.
 */
#include "sql/tests/demo_db.h"

namespace nx::sql::testing {
namespace {

// TypeCode turns the field's type name into a one-byte code. The default width of 0 is used for
// types that have their own width, such as double, int, word, date and long, and flags default to
// none.
FieldSpec F(const char* name, const char* type, uint16_t width = 0, uint8_t flags = 0) {
  return FieldSpec{name, static_cast<uint8_t>(TypeCode(type)), width, flags};
}

// Flag bits for FieldSpec: kKey marks a key that allows duplicates, and kUnique marks a key that
// refuses them.
constexpr uint8_t kKey = 1, kUnique = 2;

TableSpec Table(const char* name, std::vector<FieldSpec> fields,
                std::vector<std::string> rows) {
  TableSpec t;
  t.name = name;
  t.fields = std::move(fields);
  // Each row text holds one value per field, in field order, separated by |, and ParseRow turns it
  // into the stored row.
  for (const std::string& r : rows) t.rows.push_back(ParseRow(r));
  return t;
}

}  // namespace

std::vector<TableSpec> WorkshopTables() {
  std::vector<TableSpec> tables;
  // The klient rows are not listed in Id order; they run K003, K001, K004, K002.
  tables.push_back(Table(
      "klient",
      {F("Id", "char", 6, kUnique), F("Id_fam", "char", 20), F("Id_tel", "char", 15),
       F("Gos_nr", "char", 8), F("Avto", "char", 15), F("Vin", "char", 15), F("Fam", "char", 20),
       F("Nam", "char", 15), F("Sv_ser", "char", 2), F("Sv_nr", "char", 6)},
      {"K003 | Сидоров | 2223344 | Е777КХ | Волга 3110 | XTH31100011111 | Сидоров | Иван | 77 | 300003",
       "K001 | Иванов | 1234567 | А123ВС | ВАЗ-2107 | XTA21070012345 | Иванов | Пётр | 77 | 100001",
       "K004 | Кузнецова | 5556677 | О001ОО | Ока | XTA11130000042 | Кузнецов | Олег | 50 | 400004",
       "K002 | Петров | 7654321 | В456ОР | Нива | XTA21213000777 | Петрова | Анна | 50 | 200002"}));
  tables.push_back(Table("rabota", {F("Rabota", "char", 45, kUnique), F("Rabota_pr", "double")},
                         {"Замена масла | 300", "Регулировка развала | 650.5",
                          "Замена тормозных колодок | 420", "Диагностика двигателя | 800"}));
  // One detal row has Detal_skld 0, so the data includes a part with no stock.
  tables.push_back(Table(
      "detal",
      {F("Detal", "char", 45, kUnique), F("Detal_pr", "double"), F("Detal_skld", "int")},
      {"Фильтр масляный | 120.5 | 10", "Колодки тормозные | 560 | 4", "Свеча зажигания | 45 | 0",
       "Фильтр воздушный | 210 | 2", "Ремень генератора | 330.25 | 1"}));
  // In each statist row, Summa equals Rab plus Zap: 300 + 120.5 = 420.5 and 1220 + 330.25 =
  // 1550.25. The third row leaves Id, Gos_nr and Avto empty, so its Id matches no klient row,
  // while the other rows name K001 and K002.
  tables.push_back(Table(
      "statist",
      {F("Nar", "word", 0, kKey), F("Id", "char", 6, kKey), F("Gos_nr", "char", 8),
       F("Avto", "char", 20), F("Rab", "double"), F("Zap", "double"), F("Summa", "double"),
       F("Dat", "date"), F("Time", "char", 8), F("Master", "char", 20)},
      {"1 | K001 | А123ВС | ВАЗ-2107 | 300 | 120.5 | 420.5 | 01-12-2026 | 10:15:00 | Смирнов",
       "2 | K002 | В456ОР | Нива | 650.5 | 0 | 650.5 | 02-12-2026 | 11:40:12 | Смирнов",
       "3 |  |  |  | 0 | 560 | 560 | 02-12-2026 | 15:02:33 | Орлов",
       "4 | K001 | А123ВС | ВАЗ-2107 | 1220 | 330.25 | 1550.25 | 10-12-2026 | 09:05:47 | Орлов"}));
  // The nalog, namfirm, bank, factaddr and glob tables each hold a single row.
  tables.push_back(Table("nalog",
                         {F("Nds", "int"), F("Nsp", "int"), F("Zap_sum", "double"),
                          F("Zap_proc", "int"), F("Rab_sum", "double"), F("Rab_proc", "int"),
                          F("Tab", "char", 20)},
                         {"20 | 5 | 3000 | 5 | 10000 | 10 | стат"}));
  tables.push_back(Table("namfirm",
                         {F("Nam", "char", 40), F("Tip", "long"), F("Prt", "long"),
                          F("Captur", "char", 64), F("Memo", "char", 130)},
                         {"Мотор | 0 | 2 | Автосервис  Мотор | Скидки по средам"}));
  tables.push_back(Table("bank",
                         {F("Inn", "char", 12), F("Rs", "char", 20), F("Bank", "char", 40),
                          F("Bik", "char", 9), F("Ks", "char", 20), F("Okon", "char", 10)},
                         {"7701234567 | 40702810900000000001 | Банк Столичный | 044525000 | "
                          "30101810400000000225 | 71100"}));
  tables.push_back(Table("factaddr",
                         {F("Ind", "char", 6), F("Gor", "char", 20), F("Ul", "char", 30),
                          F("Dom", "char", 8), F("Tel", "char", 15), F("Fax", "char", 15)},
                         {"101000 | Москва | Садовая | 12 | 4951234567 | 4951234568"}));
  tables.push_back(Table("glob", {F("Rab", "char", 20), F("Det", "char", 20)},
                         {"работы | запчасти"}));
  return tables;
}

std::string MakeWorkshopDatabase(const std::string& directory) {
  // Each spec is a copy, so adding the directory to its name leaves the names in WorkshopTables
  // unchanged.
  for (TableSpec t : WorkshopTables()) {
    t.name = directory + "/" + t.name;
    std::string failure = BuildTable(t);
    // The first failure stops the loop and is returned, and any tables built before it stay in the
    // directory.
    if (!failure.empty()) return failure;
  }
  return {};
}

}  // namespace nx::sql::testing
