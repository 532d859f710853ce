// mkdemo DIR: creates the tables of the sample application in DIR (a host directory): the
// setup table Setup.dbf with its index, which names the application's tables by logical name,
// and the tables it names (kontr with its index on KOD, tovar, and the 300 clients of klienty
// with its index on KOD); and its help: the help table help/HELPS.DBF with the help texts it
// names. The statements below run through the runtime's own table functions.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"

using namespace kestrel;

namespace {

// One statement per line, in UTF-8 (converted to CP866 before it runs).
const char* const kStatements[] = {
    // Logical name, directory ("" = the application's own), 1 shared / 0 exclusive, actual
    // file name, disabled row. "klient" is the logical name of the table kontr.
    "DBCREATE('Setup', {{'NAMEF','C',8,0}, {'PATH','C',40,0}, {'PRIZNAK','N',1,0}, {'BASE','C',12,0}, {'P_U','N',1,0}})",
    "DBUSEAREA(.T., , 'Setup', 'SETUP', .F.)",
    "DBAPPEND(), FIELDPUT(1, 'klient'), FIELDPUT(2, ''), FIELDPUT(3, 1), FIELDPUT(4, 'kontr'), FIELDPUT(5, 0)",
    "DBAPPEND(), FIELDPUT(1, 'tovar'), FIELDPUT(2, ''), FIELDPUT(3, 1), FIELDPUT(4, ''), FIELDPUT(5, 0)",
    "DBAPPEND(), FIELDPUT(1, 'klienty'), FIELDPUT(2, ''), FIELDPUT(3, 1), FIELDPUT(4, ''), FIELDPUT(5, 0)",
    // The index the look-ups seek in: disabled rows are never found.
    "DBCREATEINDEX('Setup', 'if(P_U=1,\"\",lower(NAMEF))')",
    "DBCLOSEAREA()",
    "DBCREATE('kontr', {{'KOD','N',5,0}, {'NAME','C',30,0}, {'GOROD','C',20,0}, {'P_U','N',1,0}})",
    "DBUSEAREA(.T., , 'kontr', 'KONTR', .F.)",
    "DBAPPEND(), FIELDPUT(1, 1), FIELDPUT(2, 'ООО \"Северный ветер\"'), FIELDPUT(3, 'Архангельск'), FIELDPUT(4, 0)",
    "DBAPPEND(), FIELDPUT(1, 2), FIELDPUT(2, 'АО \"Волга-Сервис\"'), FIELDPUT(3, 'Самара'), FIELDPUT(4, 0)",
    "DBAPPEND(), FIELDPUT(1, 3), FIELDPUT(2, 'ИП Кузнецова А.В.'), FIELDPUT(3, 'Тверь'), FIELDPUT(4, 0)",
    "DBCREATEINDEX('kontr', 'KOD')",
    "DBCLOSEAREA()",
    "DBCREATE('tovar', {{'KOD','N',6,0}, {'NAIM','C',40,0}, {'EDIZM','C',6,0}, {'CENA','N',12,2}, {'P_U','N',1,0}})",
    "DBUSEAREA(.T., , 'tovar', 'TOVAR', .F.)",
    "DBAPPEND(), FIELDPUT(1, 101), FIELDPUT(2, 'Бумага офисная А4'), FIELDPUT(3, 'пачка'), FIELDPUT(4, 315.50), FIELDPUT(5, 0)",
    "DBAPPEND(), FIELDPUT(1, 102), FIELDPUT(2, 'Папка-регистратор'), FIELDPUT(3, 'шт'), FIELDPUT(4, 189), FIELDPUT(5, 0)",
    "DBAPPEND(), FIELDPUT(1, 103), FIELDPUT(2, 'Карандаш чернографитный'), FIELDPUT(3, 'шт'), FIELDPUT(4, 12.40), FIELDPUT(5, 0)",
    "DBCLOSEAREA()",
    // The client table the menu's browses show; its records are made below.
    "DBCREATE('klienty', {{'KOD','N',5,0}, {'FAM','C',24,0}, {'GOROD','C',16,0}, {'SUMMA','N',12,2}, {'DATA','D',8,0}, {'P_U','N',1,0}})",
};

// Clients 1..300: surnames with initials, cities, amounts and dates that vary from record to
// record in a fixed way, so that the table is the same on every run.
void make_clients() {
  static const char* const kSurnames[] = {"Иванов", "Смирнова", "Кузнецов", "Попова", "Васильев", "Петрова",
                                         "Соколов", "Михайлова", "Новиков", "Федорова", "Морозов", "Волкова",
                                         "Алексеев", "Лебедева", "Семенов", "Егорова", "Павлов", "Козлова",
                                         "Степанов", "Николаева"};
  static const char* const kInitials[] = {"А.В.", "Б.Г.", "В.Д.", "Г.Е.", "Д.И.", "Е.К.", "И.Л.", "К.М.",
                                         "Л.Н.", "М.О.", "Н.П.", "О.Р.", "П.С.", "Р.Т.", "С.Ф."};
  static const char* const kCities[] = {"Москва", "Тверь", "Самара", "Казань", "Пермь", "Омск", "Вологда",
                                       "Архангельск", "Псков", "Калуга", "Тула"};
  lang::evaluate("DBUSEAREA(.T., , 'klienty', 'KLIENTY', .F.)");
  for (int i = 1; i <= 300; ++i) {
    std::string name = std::string(kSurnames[(i * 7) % 20]) + " " + kInitials[(i * 11) % 15];
    long kopecks = (static_cast<long>(i) * 7919 * 13) % 9999999 + 1000;
    int day = 1 + (i * 5) % 28, month = 1 + (i * 7) % 12;
    char date[16];
    std::snprintf(date, sizeof date, "2026%02d%02d", month, day);
    std::string statement = "DBAPPEND(), FIELDPUT(1, " + std::to_string(i) + "), FIELDPUT(2, '" + name +
                            "'), FIELDPUT(3, '" + kCities[(i * 3) % 11] + "'), FIELDPUT(4, " +
                            std::to_string(kopecks / 100) + "." + std::to_string(100 + kopecks % 100).substr(1) +
                            "), FIELDPUT(5, STOD('" + date + "')), FIELDPUT(6, 0)";
    lang::evaluate(utf8_to_cp866(statement));
  }
  lang::evaluate("DBCREATEINDEX('klienty', 'KOD')");
  lang::evaluate("DBCLOSEAREA()");
}

// The help of application "DM": a topic code per place (the code of the menu bar's step and
// of the client browses' step) names a text; the texts link to one another.
const char* const kHelpStatements[] = {
    "DBCREATE('help\\HELPS', {{'KP','C',2,0}, {'KOD','C',10,0}, {'FNAME','C',12,0}, {'P_U','N',1,0}})",
    "DBUSEAREA(.T., , 'help\\HELPS', 'HLP', .F.)",
    "DBAPPEND(), FIELDPUT(1, 'DM'), FIELDPUT(2, '1813'), FIELDPUT(3, 'MENU.TXT'), FIELDPUT(4, 0)",
    "DBAPPEND(), FIELDPUT(1, 'DM'), FIELDPUT(2, '1815'), FIELDPUT(3, 'CLIENTS.TXT'), FIELDPUT(4, 0)",
    "DBCLOSEAREA()",
};

struct HelpText {
  const char* name;
  std::vector<const char*> lines;
};
const HelpText kHelpTexts[] = {
    {"MENU.TXT",
     {"!Демонстрационное приложение", "", "Меню: стрелками выберите пункт и нажмите Enter.",
      "{Клиенты@clients.txt} - список клиентов и его клавиши.", "Esc на строке меню завершает работу."}},
    {"CLIENTS.TXT",
     {"!Список клиентов", "", "Стрелки и PgUp, PgDn листают список, Esc возвращает в меню.",
      "Колонка {Сумма прописью@summa.txt} пишет сумму словами.", "Назад к {меню@menu.txt}."}},
    {"SUMMA.TXT", {"!Сумма прописью", "", "Сумма в рублях и копейках словами, как в платёжных документах."}},
};

void make_help(const std::string& dir) {
  std::filesystem::create_directories(dir + "/help");
  for (const char* statement : kHelpStatements) lang::evaluate(utf8_to_cp866(statement));
  for (const HelpText& t : kHelpTexts) {
    std::ofstream out(dir + "/help/" + t.name, std::ios::binary);
    for (const char* line : t.lines) out << utf8_to_cp866(line) << "\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo DIR\n");
    return 2;
  }
  os::DriveTable drives;
  drives.map('C', argv[1]);
  os::file_service().names = os::DosNames(drives);
  try {
    for (const char* statement : kStatements) lang::evaluate(utf8_to_cp866(statement));
    make_clients();
    make_help(argv[1]);
  } catch (const ErrorException& e) {
    std::fprintf(stderr, "mkdemo: %s\n", e.what());
    return 1;
  }
  return 0;
}
