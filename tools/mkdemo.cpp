// mkdemo DIR: creates the tables of the sample application in DIR (a host directory): the
// setup table Setup.dbf with its index, which names the application's tables by logical name,
// and the tables it names (kontr with its index on KOD). The statements below run through the runtime's own table functions.
#include <cstdio>
#include <string>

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
};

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
  } catch (const ErrorException& e) {
    std::fprintf(stderr, "mkdemo: %s\n", e.what());
    return 1;
  }
  return 0;
}
