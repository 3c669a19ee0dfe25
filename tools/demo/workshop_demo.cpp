/*
 * Builds the workshop demonstration tables as rows of text and writes them into a directory.
 * DemoWorkshopTables fills the tables in a fixed order. Clients come first, and their id, plate
 * and car are kept in Client records. The works and parts catalogues follow, with every part price
 * also collected in part_prices. The orders are then drawn from those two lists, and last come the
 * one-row settings tables. Every random value comes from one Random, so the order of the draws
 * fixes every row: adding, removing or moving a draw changes all later rows. MakeDemoWorkshop puts
 * the directory in front of each table name and builds the tables one by one.
 */
#include "tools/demo/workshop_demo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

namespace nx::demo {
namespace {

using nx::sql::testing::DateText;
using nx::sql::testing::DayNumber;
using nx::sql::testing::FieldSpec;
using nx::sql::testing::TableSpec;
using nx::sql::testing::TypeCode;
using Row = std::vector<std::optional<std::string>>;

// Converts the type name through TypeCode into the byte the spec stores; width and flags default
// to 0 for types without a length and for plain fields.
FieldSpec F(const char* name, const char* type, uint16_t width = 0, uint8_t flags = 0) {
  return FieldSpec{name, static_cast<uint8_t>(TypeCode(type)), width, flags};
}

// Flag values passed as F's last argument: statist keys on Nar and Id, while the klient Id and the
// catalogue names are unique.
constexpr uint8_t kKey = 1, kUnique = 2;

// A small generator of its own (64-bit LCG, high bits), so that the rows are
// the same with every compiler and library.
class Random {
 public:
  // The whole sequence depends only on the seed, so equal seeds give equal rows.
  explicit Random(uint64_t seed) : state_(seed) {}
  // The multiply-add wraps modulo 2^64 because state_ is unsigned; shifting by 33 keeps the top 31
  // bits, so Next is below 2^31.
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // From lo to hi, both included.
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
  // N is taken from the array type, so this accepts real arrays only, not pointers.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Next() % N];
  }

 private:
  uint64_t state_;
};

// Whole or half roubles, as the fixture reads them ("1250", "650.5").
std::string Money(double value) {
  // "%.1f" keeps one decimal, and a trailing ".0" is cut: 1250 prints "1250.0" and becomes "1250",
  // while 650.5 stays "650.5".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Leading zeros are kept, so a draw may give "007".
std::string Digits(Random& r, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>('0' + r.Between(0, 9)));
  return s;
}

// Cyrillic letters that registration plates use (their Latin look-alikes).
const char* const kPlateLetters[] = {"А", "В", "Е", "К", "М", "Н", "О", "Р", "С", "Т", "У", "Х"};
// Three-digit regions are turned into "77" when a plate is made, so three of the seven entries end
// up as 77.
const char* const kRegions[] = {"77", "97", "99", "177", "50", "90", "750"};

// name fills the Avto columns; vin_prefix starts the VIN.
struct Car {
  const char* name;        // make and model, at most 15 characters
  const char* vin_prefix;  // world manufacturer identifier
};
const Car kCars[] = {
    {"ВАЗ-2107", "XTA"},       {"ВАЗ-2110", "XTA"},        {"ВАЗ-2114", "XTA"},
    {"Лада Гранта", "XTA"},    {"Лада Веста", "XTA"},      {"Лада Нива", "XTA"},
    {"Лада Ларгус", "XTA"},    {"ГАЗ-3110 Волга", "XTH"},  {"УАЗ Патриот", "XTT"},
    {"Chevrolet Niva", "X9L"}, {"Kia Rio", "Z94"},         {"Kia Sportage", "XWE"},
    {"Hyundai Solaris", "Z94"}, {"Hyundai Creta", "Z94"},  {"Renault Logan", "X7L"},
    {"Renault Duster", "X7L"}, {"Ford Focus", "X9F"},      {"Toyota Camry", "XW7"},
    {"Toyota Corolla", "NMT"}, {"Skoda Octavia", "XW8"},   {"VW Polo", "XW8"},
    {"Nissan Almera", "Z8N"},  {"Mitsubishi ASX", "JMB"},  {"Mazda 6", "JMZ"},
    {"Daewoo Nexia", "XWB"},
};

const char* const kSurnames[] = {
    "Иванов",   "Петров",   "Сидоров",  "Смирнов",  "Кузнецов", "Попов",     "Васильев",
    "Соколов",  "Михайлов", "Новиков",  "Фёдоров",  "Морозов",  "Волков",    "Алексеев",
    "Лебедев",  "Семёнов",  "Егоров",   "Павлов",   "Козлов",   "Степанов",  "Николаев",
    "Орлов",    "Андреев",  "Макаров",  "Никитин",  "Захаров",  "Зайцев",    "Соловьёв",
    "Борисов",  "Яковлев",  "Григорьев", "Романов", "Воробьёв", "Сергеев",   "Кузьмин",
    "Фролов",   "Дмитриев", "Королёв",  "Гусев",    "Киселёв",  "Тихонов",   "Белов"};
const char* const kMaleNames[] = {"Александр", "Сергей", "Андрей", "Дмитрий", "Алексей",
                                  "Михаил",    "Иван",   "Николай", "Владимир", "Евгений",
                                  "Павел",     "Олег",   "Игорь",  "Виктор",  "Юрий"};
const char* const kFemaleNames[] = {"Елена", "Ольга",    "Наталья", "Татьяна", "Ирина",
                                    "Светлана", "Марина", "Анна",    "Мария",   "Екатерина"};
const char* const kCompanies[] = {"ООО Вектор", "ООО Стройсервис", "ИП Гладков", "ЗАО Техноком",
                                  "ООО Экспресс"};
const char* const kPhonePrefixes[] = {"8-916", "8-903", "8-926", "8-985", "8-495", "8-499"};
const char* const kMasters[] = {"Смирнов", "Орлов", "Белов"};

struct Work {
  const char* name;
  double price;
};
// Prices are whole or half roubles, as Money and the header's exact-sum rule expect.
const Work kWorks[] = {
    {"Замена масла в двигателе", 600},
    {"Замена масляного фильтра", 300},
    {"Замена воздушного фильтра", 250},
    {"Замена салонного фильтра", 400},
    {"Замена топливного фильтра", 700},
    {"Замена свечей зажигания", 800},
    {"Замена тормозных колодок передних", 1200},
    {"Замена тормозных колодок задних", 1400},
    {"Замена тормозных дисков", 2500},
    {"Замена тормозной жидкости", 1000},
    {"Замена ремня ГРМ", 4500},
    {"Замена ремня генератора", 900},
    {"Замена помпы", 3000},
    {"Замена антифриза", 1200},
    {"Замена термостата", 1500},
    {"Замена радиатора охлаждения", 2800},
    {"Замена сцепления", 6000},
    {"Замена амортизаторов передних", 3200},
    {"Замена амортизаторов задних", 2400},
    {"Замена шаровой опоры", 1100},
    {"Замена рулевой тяги", 900},
    {"Замена рулевого наконечника", 700},
    {"Замена ступичного подшипника", 1800},
    {"Замена сайлентблоков рычага", 2200},
    {"Замена стоек стабилизатора", 800},
    {"Замена пыльника ШРУСа", 1500},
    {"Замена ШРУСа наружного", 2000},
    {"Регулировка развала-схождения", 1500},
    {"Балансировка колёс (4 шт.)", 800},
    {"Шиномонтаж (4 колеса)", 1600},
    {"Компьютерная диагностика", 1000},
    {"Диагностика ходовой части", 500},
    {"Замена аккумулятора", 300},
    {"Замена стартера", 1800},
    {"Замена генератора", 2000},
    {"Замена лампы фары", 200},
    {"Регулировка фар", 400},
    {"Заправка кондиционера", 2500},
    {"Чистка форсунок", 2200},
    {"Промывка дроссельной заслонки", 900},
    {"Замена глушителя", 1700},
    {"Замена гофры глушителя", 1300},
    {"Регулировка клапанов", 2500},
    {"Замена прокладки клапанной крышки", 1200},
    {"Замена масла в КПП", 900},
    {"Замена масла в АКПП", 2500},
    {"Замена датчика кислорода", 800},
    {"Замена катушки зажигания", 500},
    {"Замена троса сцепления", 900},
    {"Замена тросов ручного тормоза", 1300},
    {"Антикоррозийная обработка днища", 6500},
    {"Полировка кузова", 5000},
    {"Мойка двигателя", 800},
    {"Замена лобового стекла", 3500},
    {"Замена щёток стеклоочистителя", 150},
    {"Сварочные работы (1 час)", 1500},
    {"Покраска элемента кузова", 7000},
    {"Замена рулевой рейки", 4000},
    {"Замена сальника коленвала", 2600},
    {"Замена подушки двигателя", 1700.5},
};

// price is multiplied by each Family factor to give one detal row per kind and family.
struct PartKind {
  const char* name;
  double price;  // for the cheapest family
};
const PartKind kPartKinds[] = {
    {"Фильтр масляный", 180},       {"Фильтр воздушный", 250},
    {"Фильтр салонный", 300},       {"Фильтр топливный", 350},
    {"Свеча зажигания", 120},       {"Колодки тормозные передние", 900},
    {"Колодки тормозные задние", 800}, {"Диск тормозной", 1400},
    {"Ремень ГРМ", 1100},           {"Ремень генератора", 450},
    {"Ролик натяжной", 700},        {"Помпа", 1500},
    {"Термостат", 650},             {"Амортизатор передний", 2200},
    {"Амортизатор задний", 1700},   {"Шаровая опора", 600},
    {"Наконечник рулевой тяги", 450}, {"Подшипник ступицы", 900},
    {"Стойка стабилизатора", 400},  {"Комплект сцепления", 4200},
    {"Датчик кислорода", 1900},     {"Катушка зажигания", 1300},
};
struct Family {
  const char* name;
  double factor;
};
const Family kFamilies[] = {{"ВАЗ-2107", 1.0},      {"ВАЗ-2110", 1.05}, {"Лада Гранта", 1.15},
                            {"Renault Logan", 1.45}, {"Kia Rio", 1.7},  {"Hyundai Solaris", 1.7}};
// Parts that fit any car: their prices are taken as given, with no family factor.
const Work kGenericParts[] = {
    {"Масло моторное 5W-40, 4 л", 2300},   {"Масло моторное 10W-40, 4 л", 1500},
    {"Масло трансмиссионное 75W-90, 1 л", 650}, {"Антифриз G12, 5 л", 1100},
    {"Тормозная жидкость DOT-4, 1 л", 420}, {"Аккумулятор 60 Ач", 5600},
    {"Щётка стеклоочистителя 500 мм", 350}, {"Лампа H4", 180},
    {"Лампа H7", 220},                      {"Хомут глушителя", 95.5},
};

// Sets fold on every table built here.
TableSpec Table(const char* name, std::vector<FieldSpec> fields) {
  TableSpec t;
  t.name = name;
  t.fields = std::move(fields);
  t.fold = true;
  return t;
}

// Kept for each klient row, in the same order, so that order rows can repeat the client's id,
// plate and car.
struct Client {
  std::string id, plate, car;
};

}  // namespace

std::vector<TableSpec> DemoWorkshopTables() {
  // Fixed seed: every run draws the same sequence.
  Random r(20261213);
  std::vector<TableSpec> tables;

  // Clients: one row per vehicle.
  constexpr int kClients = 180;
  TableSpec klient = Table(
      "klient",
      {F("Id", "char", 6, kUnique), F("Id_fam", "char", 20), F("Id_tel", "char", 15),
       F("Gos_nr", "char", 8), F("Avto", "char", 15), F("Vin", "char", 15), F("Fam", "char", 20),
       F("Nam", "char", 15), F("Sv_ser", "char", 2), F("Sv_nr", "char", 6)});
  // clients[i] describes klient.rows[i], whose id is K followed by i+1 in four digits.
  std::vector<Client> clients;
  std::set<std::string> plates;
  for (int i = 1; i <= kClients; ++i) {
    char id[16];
    // "K%04d" gives K0001 to K0180.
    std::snprintf(id, sizeof id, "K%04d", i);
    std::string plate;
    // Retried until the set accepts the plate, so plates are unique; every retry uses up further
    // draws.
    do {
      // Eight characters are kept: a two-digit region for most plates.
      const char* region = r.Pick(kRegions);
      // Plates then have 1+3+2+2 = 8 characters, as Gos_nr allows: "750" becomes "77".
      if (std::string(region).size() == 3) region = "77";
      plate = std::string(r.Pick(kPlateLetters)) + Digits(r, 3) + r.Pick(kPlateLetters) +
              r.Pick(kPlateLetters) + region;
    } while (!plates.insert(plate).second);
    const Car& car = r.Pick(kCars);
    // 33 characters, with I, O and Q left out; the sizeof minus 1 drops the terminating NUL.
    static const char kVinChars[] = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
    std::string vin = car.vin_prefix;
    while (vin.size() < 15) vin.push_back(kVinChars[r.Next() % (sizeof kVinChars - 1)]);
    // About one client in four.
    bool female = r.Between(0, 3) == 0;
    std::string surname = r.Pick(kSurnames);
    // The surname is feminised by appending "а".
    if (female) surname += "а";
    std::string first = female ? r.Pick(kFemaleNames) : r.Pick(kMaleNames);
    // A few vehicles belong to firms: the client is the firm, the owner a driver.
    std::string client_name = r.Between(0, 11) == 0 ? r.Pick(kCompanies) : surname;
    // For example "8-916" + "-123" + "-45" + "-67" gives 15 characters, the width of Id_tel.
    std::string phone =
        std::string(r.Pick(kPhonePrefixes)) + "-" + Digits(r, 3) + "-" + Digits(r, 2) + "-" + Digits(r, 2);
    // Values go in field order. A braced list is evaluated left to right, so the two Digits draws
    // run in the order written.
    klient.rows.push_back(Row{std::string(id), client_name, phone, plate, std::string(car.name),
                              vin, surname, first, Digits(r, 2), Digits(r, 6)});
    clients.push_back(Client{id, plate, car.name});
  }

  TableSpec rabota = Table("rabota", {F("Rabota", "char", 45, kUnique), F("Rabota_pr", "double")});
  for (const Work& w : kWorks) rabota.rows.push_back(Row{std::string(w.name), Money(w.price)});

  TableSpec detal = Table(
      "detal", {F("Detal", "char", 45, kUnique), F("Detal_pr", "double"), F("Detal_skld", "int")});
  // Follows the order of the detal rows; orders sample prices from it.
  std::vector<double> part_prices;
  for (const PartKind& k : kPartKinds) {
    for (const Family& f : kFamilies) {
      // Prices to ten roubles; about one part in eight is out of stock.
      double price = static_cast<double>(static_cast<int>(k.price * f.factor / 10 + 0.5) * 10);
      // The second draw is made only when the first is not zero.
      int stock = r.Between(0, 7) == 0 ? 0 : r.Between(1, 24);
      detal.rows.push_back(Row{std::string(k.name) + " " + f.name, Money(price), std::to_string(stock)});
      part_prices.push_back(price);
    }
  }
  for (const Work& p : kGenericParts) {
    detal.rows.push_back(Row{std::string(p.name), Money(p.price), std::to_string(r.Between(0, 40))});
    part_prices.push_back(p.price);
  }

  // Closed orders of 2026, numbered in the order they were closed. The last
  // ten clients are new: they have no order yet.
  constexpr int kOrders = 320;
  TableSpec statist = Table(
      "statist",
      {F("Nar", "word", 0, kKey), F("Id", "char", 6, kKey), F("Gos_nr", "char", 8),
       F("Avto", "char", 20), F("Rab", "double"), F("Zap", "double"), F("Summa", "double"),
       F("Dat", "date"), F("Time", "char", 8), F("Master", "char", 20)});
  // All dates are drawn first and then sorted, so Dat never decreases as Nar grows.
  std::vector<uint16_t> days;
  uint16_t first_day = DayNumber(2026, 1, 12), last_day = DayNumber(2026, 12, 12);
  for (int i = 0; i < kOrders; ++i) days.push_back(static_cast<uint16_t>(r.Between(first_day, last_day)));
  std::sort(days.begin(), days.end());
  for (int nar = 1; nar <= kOrders; ++nar) {
    // About one order in ten is a counter sale: no works, no client, and at least one part.
    bool counter_sale = r.Between(0, 9) == 0;
    double works = 0, parts = 0;
    if (!counter_sale) {
      // One to three works, possibly the same one twice.
      for (int n = r.Between(1, 3); n > 0; --n) works += kWorks[r.Next() % std::size(kWorks)].price;
    }
    for (int n = r.Between(counter_sale ? 1 : 0, 4); n > 0; --n) {
      parts += part_prices[r.Next() % part_prices.size()];
    }
    // Regular clients come back: the first thirty are chosen more often.
    const Client* c = nullptr;
    if (!counter_sale) {
      // One draw in three picks among the first 30 clients (indices 0 to 29). The others pick
      // among indices 0 to 169, so clients 171 to 180 never get an order.
      int index = r.Between(0, 2) == 0 ? r.Between(0, 29) : r.Between(0, kClients - 11);
      c = &clients[static_cast<size_t>(index)];
    }
    // "hh:mm:ss" between 09:00:00 and 19:59:59: eight characters, the width of Time.
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", r.Between(9, 19), r.Between(0, 59),
                  r.Between(0, 59));
    // A counter sale stores empty texts, not missing values, in Id, Gos_nr and Avto. Summa is the
    // sum of the two doubles before formatting.
    statist.rows.push_back(Row{std::to_string(nar), c ? c->id : "", c ? c->plate : "",
                               c ? c->car : "", Money(works), Money(parts), Money(works + parts),
                               DateText(days[static_cast<size_t>(nar - 1)]), std::string(time),
                               std::string(r.Pick(kMasters))});
  }

  TableSpec nalog = Table("nalog", {F("Nds", "int"), F("Nsp", "int"), F("Zap_sum", "double"),
                                    F("Zap_proc", "int"), F("Rab_sum", "double"),
                                    F("Rab_proc", "int"), F("Tab", "char", 20)});
  nalog.rows.push_back(Row{"20", "5", "5000", "5", "30000", "10", "статистика"});
  TableSpec namfirm = Table("namfirm", {F("Nam", "char", 40), F("Tip", "long"), F("Prt", "long"),
                                        F("Captur", "char", 64), F("Memo", "char", 130)});
  namfirm.rows.push_back(Row{"Мотор-Сервис", "2", "2", "Автотехцентр  Мотор-Сервис",
                             "С 1 декабря шиномонтаж только по предварительной записи"});
  TableSpec bank = Table("bank", {F("Inn", "char", 12), F("Rs", "char", 20), F("Bank", "char", 40),
                                  F("Bik", "char", 9), F("Ks", "char", 20), F("Okon", "char", 10)});
  bank.rows.push_back(Row{"7715123456", "40702810438000012345", "ПАО Московский кредит",
                          "044525225", "30101810400000000225", "71100"});
  TableSpec factaddr = Table("factaddr", {F("Ind", "char", 6), F("Gor", "char", 20),
                                          F("Ul", "char", 30), F("Dom", "char", 8),
                                          F("Tel", "char", 15), F("Fax", "char", 15)});
  factaddr.rows.push_back(
      Row{"127015", "Москва", "ул. Новодмитровская", "5А стр.2", "8-495-612-34-56", "8-495-612-34-57"});
  TableSpec glob = Table("glob", {F("Rab", "char", 20), F("Det", "char", 20)});
  glob.rows.push_back(Row{"работы", "запчасти"});

  // Moves the tables out in this order, which MakeDemoWorkshop keeps; the locals are left
  // moved-from.
  for (TableSpec* t : {&klient, &rabota, &detal, &statist, &nalog, &namfirm, &bank, &factaddr, &glob}) {
    tables.push_back(std::move(*t));
  }
  return tables;
}

std::string MakeDemoWorkshop(const std::string& directory) {
  // t is a copy, so its name can take the prefix: "demo" and "klient" become "demo/klient".
  for (TableSpec t : DemoWorkshopTables()) {
    t.name = directory + "/" + t.name;
    std::string failure = nx::sql::testing::BuildTable(t);
    // Stops at the first failure; tables built before it remain on disk.
    if (!failure.empty()) return t.name + ": " + failure;
  }
  // An empty text means success.
  return {};
}

}  // namespace nx::demo
