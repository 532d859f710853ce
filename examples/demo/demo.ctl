@-- The sample application of lodka. mkcontrol turns this text into control.0 and
@-- offset.0 (make run rebuilds them): "@N" starts label N, the lines after it are the
@-- label's parameter lines. The setup table Setup.DBF with its index and the tables it names
@-- (kontr with its index, tovar) were made by tools/mkdemo.
@--
@-- Label 1: the first step, procedure f00 (opening work areas) at label 2.
@1
f00002
@-- Label 2: f00 opens the tables by their logical names through the setup table: klient
@-- (the setup row names the file kontr) with the index kontr in area 1, tovar in area 2,
@-- each in the mode its row gives; then it goes to label 3.
@2
1n10003
01klient/kontr
02tovar
@-- Label 3: a script whose step returns at level 1, so the program ends after it.
@3
0      Сценарий приветствия
cTables := "Контрагентов: " + LTRIM(STR(KONTR->(LASTREC()))) + ", товаров: " + LTRIM(STR(TOVAR->(LASTREC()))) + "."
CLALERT({"Добро пожаловать в lodka!", "", "Это демонстрационное приложение.", cTables, "Esc или Enter - выход."}, {" Выход "}, {13, 2, 77}, , , , , , , , , .T.)
